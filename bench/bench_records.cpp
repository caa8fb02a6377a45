// The record's figures on a long history, SQLite against PostgreSQL side by
// side in one run: events written one commit each, as the program writes
// them, and the journal's first screen (the first page of the listing,
// newest first) and a verification of the whole chain on that many events.
// An event's cost is also set beside the same row written without the
// chain on a connection kept open (how events were written before), and,
// locally, beside the program's way: the file opened, the event chained,
// the file closed.
//
//   build/bench/bench_records [EVENTS]       (100000 by default)
//
// PostgreSQL is measured on a database of its own on the server named by
// VILAN8_TEST_PG_URL (scripts/pg-test-server.sh start DIR prints one);
// without it only SQLite is.
#include "journal/journalverify.h"
#include "journal/records.h"
#include "journal/recordsync.h"
#include "recordsbackend.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kPage = 50;
constexpr int kRuns = 21;

RecordEvent benchEvent(int n, int count, const QDateTime &now) {
    RecordEvent e;
    e.id = QUuid::createUuid();
    // About ten minutes apart, the newest now.
    e.time = now.addSecs(-qint64(count - n) * 600).toOffsetFromUtc(now.offsetFromUtc());
    e.bench = QStringLiteral("bench-%1").arg(n % 6);
    e.operatorName = QStringLiteral("operator-%1").arg(n % 11);
    e.port = QStringLiteral("COM%1 (/dev/ttyUSB%2)").arg(n % 4 + 1).arg(n % 4);
    e.serial = QString::number(1000 + n % 500);
    e.kind = RecordKind::all().at(n % 6);
    e.before = {{QStringLiteral("format"), QStringLiteral("vilan8-configuration")},
                {QStringLiteral("rangeCode"), n % 41}};
    e.after = e.before;
    e.details = {{QStringLiteral("n"), n}};
    e.result = RecordResult::Ok;
    return e;
}

struct Figures {
    double plainUs = 0;     // one event, one commit, no chain, the connection kept
    double insertUs = 0;    // one event, one commit, chained
    double programUs = 0;   // local: opened, chained, committed, closed
    double firstPageMs = 0; // 50 newest, median
    double serialPageMs = 0;
    double verifyMs = 0; // the whole chain checked
    bool measured = false;
};

constexpr int kSample = 3000; // events of the side-by-side figures

// The row as before chains: the same columns bound, nothing hashed.
double plainInsertUs(RecordStore &store, int count) {
    const QDateTime now = QDateTime::currentDateTime();
    QSqlQuery insert(store.database());
    insert.prepare(QStringLiteral(
            "INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, port, serial, "
            "kind, config_before, config_after, details, result, message) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        const RecordEvent e = benchEvent(n, count, now);
        for (const QVariant &v :
             QVariantList{e.id.toString(QUuid::WithoutBraces), e.time.toMSecsSinceEpoch(),
                          e.time.offsetFromUtc(), e.bench, e.operatorName, e.port, e.serial, e.kind,
                          QJsonDocument(e.before).toJson(QJsonDocument::Compact),
                          QJsonDocument(e.after).toJson(QJsonDocument::Compact),
                          QJsonDocument(e.details).toJson(QJsonDocument::Compact), e.result,
                          QStringLiteral("")})
            insert.addBindValue(v);
        if (!insert.exec()) {
            std::fprintf(stderr, "plain insert: %s\n", qPrintable(insert.lastError().text()));
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e3 / count;
}

double chainedInsertUs(RecordStore &store, int count) {
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        if (!store.insert(benchEvent(n, count, now)))
            return -1;
    }
    return double(t.nsecsElapsed()) / 1e3 / count;
}

// Side by side, in turns, each on a database of its own.
void sideBySide(RecordsBackend::Kind kind, Figures &f) {
    double plain = 0, chained = 0;
    constexpr int turns = 3;
    for (int turn = 0; turn < turns; ++turn) {
        RecordsBackend a(kind), b(kind);
        RecordStore sa, sb;
        if (!a.open(sa) || !b.open(sb))
            return;
        plain += plainInsertUs(sa, kSample / turns);
        chained += chainedInsertUs(sb, kSample / turns);
    }
    f.plainUs = plain / turns;
    f.insertUs = chained / turns;
    if (kind != RecordsBackend::Kind::SQLite)
        return;
    // As the program writes: nothing held between events.
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath(QStringLiteral("bench.INI")));
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < kSample; ++n)
        records.record(benchEvent(n, kSample, now));
    f.programUs = double(t.nsecsElapsed()) / 1e3 / kSample;
}

double medianMs(const std::function<bool()> &run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run())
            return -1;
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Figures measure(RecordsBackend::Kind kind, RecordStore &store, int count) {
    Figures f;
    sideBySide(kind, f);
    const QDateTime now = QDateTime::currentDateTime();
    // A long history, in transactions of a thousand, chained as one by one.
    for (int n = 0; n < count; n += 1000) {
        QList<RecordEvent> batch;
        for (int i = n; i < qMin(count, n + 1000); ++i)
            batch.append(benchEvent(i, count, now));
        if (!store.insertAll(batch)) {
            std::fprintf(stderr, "insert %d: %s\n", n, qPrintable(store.errorText()));
            return f;
        }
        if (n % 10000 == 9000)
            std::fprintf(stderr, "  %d events\n", n + 1000);
    }
    f.firstPageMs = medianMs([&] {
        const auto page = store.list(RecordFilter(), kPage);
        return page && page->size() == kPage;
    });
    f.serialPageMs = medianMs([&] {
        const auto page = store.list({QStringLiteral("1234"), {}, {}, {}}, kPage);
        return page && !page->isEmpty();
    });
    QElapsedTimer t;
    t.start();
    // A bench's file; the server holds what benches chained.
    if (kind == RecordsBackend::Kind::SQLite) {
        JournalVerification report;
        JournalVerify::verifyLocal(store, report);
        if (!report.intact)
            std::fprintf(stderr, "verify: %s\n", qPrintable(report.problems.value(0)));
        f.verifyMs = double(t.nsecsElapsed()) / 1e6;
    }
    f.measured = f.firstPageMs >= 0 && f.serialPageMs >= 0;
    return f;
}

QString ratio(double value, double base) {
    return QStringLiteral("%1x").arg(value / base, 0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    if (count < kPage) {
        std::fprintf(stderr, "usage: bench_records [EVENTS >= %d]\n", kPage);
        return 2;
    }

    std::fprintf(stderr, "SQLite: %d events\n", count);
    RecordsBackend sqlite(RecordsBackend::Kind::SQLite);
    RecordStore local;
    if (!sqlite.open(local)) {
        std::fprintf(stderr, "SQLite: %s\n", qPrintable(local.errorText()));
        return 1;
    }
    const Figures lite = measure(RecordsBackend::Kind::SQLite, local, count);

    Figures server;
    double mergedMs = -1; // the server's first screen with this bench's waiting events
    RecordsBackend postgres(RecordsBackend::Kind::PostgreSQL);
    if (postgres.available()) {
        std::fprintf(stderr, "PostgreSQL: %d events\n", count);
        RecordStore shared;
        if (postgres.open(shared)) {
            server = measure(RecordsBackend::Kind::PostgreSQL, shared, count);
            // What the journal shows with a server while every event of the
            // SQLite run still waits to be sent.
            mergedMs = medianMs([&] {
                const RecordPage page = listPage(&local, &shared, RecordFilter(), kPage, {});
                return page.fromServer && page.events.size() == kPage;
            });
        } else {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(shared.errorText()));
        }
    } else {
        std::fprintf(stderr, "PostgreSQL not measured: %s\n", qPrintable(postgres.why()));
    }

    std::printf("| %d events | SQLite | PostgreSQL | PostgreSQL / SQLite |\n|---|---|---|---|\n",
                count);
    auto row = [&](const char *what, double a, double b, const char *unit) {
        if (server.measured)
            std::printf("| %s | %.2f %s | %.2f %s | %s |\n", what, a, unit, b, unit,
                        qPrintable(ratio(b, a)));
        else
            std::printf("| %s | %.2f %s | - | - |\n", what, a, unit);
    };
    row("an event written, one commit, no chain (before)", lite.plainUs / 1000,
        server.plainUs / 1000, "ms");
    row("an event written, one commit, chained", lite.insertUs / 1000, server.insertUs / 1000,
        "ms");
    row("first screen: 50 newest", lite.firstPageMs, server.firstPageMs, "ms");
    row("first screen of one transducer", lite.serialPageMs, server.serialPageMs, "ms");
    std::printf("| the whole chain verified | %.0f ms | - | - |\n", lite.verifyMs);
    std::printf("\nAn event with the chain: %s the same without it (SQLite)",
                qPrintable(ratio(lite.insertUs, lite.plainUs)));
    if (server.measured)
        std::printf(", %s (PostgreSQL)", qPrintable(ratio(server.insertUs, server.plainUs)));
    std::printf(".\nAn event as the program writes it (file opened, event chained, file "
                "closed): %.2f ms, %s the chained event on a connection kept open, %s the event "
                "written before chains.\n",
                lite.programUs / 1000, qPrintable(ratio(lite.programUs, lite.insertUs)),
                qPrintable(ratio(lite.programUs, lite.plainUs)));
    if (mergedMs >= 0)
        std::printf("\nFirst screen from the server merged with %d events waiting in the local "
                    "file: %.2f ms, %s the server's alone\n",
                    count, mergedMs, qPrintable(ratio(mergedMs, server.firstPageMs)));
    return 0;
}
