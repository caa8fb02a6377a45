#pragma once

#include "check/referencestandard.h"

#include <QTextStream>

class Records;

struct StandardsRequest {
    enum class Action {
        List,
        Add, // a new entry, or with replaces a new version of that entry
        Retire,
    };
    Action action = Action::List;
    ReferenceStandard fields; // Add
    QString replaces;         // Add: the entry's id or its beginning
    QString id;               // Retire
    bool json = false;        // List
};

// vilan8-cli standards: lists the register of reference standards, adds an
// entry or a version of one, or retires one; each change is an event of the
// journal. With a server the register is refreshed from it first; without
// an answer the bench's copy is used. Returns the exit status.
int runStandards(const StandardsRequest &request, Records &records, QTextStream &out,
                 QTextStream &err);
