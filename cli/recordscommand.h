#pragma once

#include "core/recordfilter.h"

#include <QTextStream>

class Records;

struct RecordsRequest {
    enum class Format {
        Lines,
        Json,
        Csv
    };

    RecordFilter filter;
    Format format = Format::Lines;
    bool sync = false; // send what waits instead of listing
};

// vilan8-cli records: lists the record, newest first, or sends what waits
// to the shared server. Makes no event of its own. Returns the exit status.
int runRecords(const RecordsRequest &request, Records &records, QTextStream &out, QTextStream &err);
