#pragma once

#include "journal/recordfilter.h"

#include <QTextStream>

class Records;

struct RecordsRequest {
    enum class Format {
        Lines,
        Json,
        Csv
    };

    enum class Action {
        List,
        Sync,       // send what waits
        Verify,     // the chain, and the file against the server
        VerifyFile, // is this file a protocol the journal issued
        Migrate,    // the server's schema, by its owner
    };

    RecordFilter filter;
    Format format = Format::Lines;
    Action action = Action::List;
    QString file; // VerifyFile
};

// vilan8-cli records: lists the record, newest first, sends what waits to
// the shared server, verifies the journal or a document, or migrates the
// server. Makes no event of its own. Returns the exit status.
int runRecords(const RecordsRequest &request, Records &records, QTextStream &out, QTextStream &err);
