// The record's figures on a long history, SQLite against PostgreSQL side by
// side in one run: events written one commit each, as the program writes
// them, and the journal's first screen (the first page of the listing,
// newest first) on that many events.
//
//   build/bench/bench_records [EVENTS]       (100000 by default)
//
// PostgreSQL is measured on a database of its own on the server named by
// VILAN8_TEST_PG_URL (scripts/pg-test-server.sh start DIR prints one);
// without it only SQLite is.
#include "core/recordsync.h"
#include "recordsbackend.h"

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
    double insertUs = 0;    // one event, one commit
    double firstPageMs = 0; // 50 newest, median
    double serialPageMs = 0;
    bool measured = false;
};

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

Figures measure(RecordStore &store, int count) {
    Figures f;
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        if (!store.insert(benchEvent(n, count, now))) {
            std::fprintf(stderr, "insert %d: %s\n", n, qPrintable(store.errorText()));
            return f;
        }
        if (n % 10000 == 9999)
            std::fprintf(stderr, "  %d events\n", n + 1);
    }
    f.insertUs = double(t.nsecsElapsed()) / 1e3 / count;
    f.firstPageMs = medianMs([&] {
        const auto page = store.list(RecordFilter(), kPage);
        return page && page->size() == kPage;
    });
    f.serialPageMs = medianMs([&] {
        const auto page = store.list({QStringLiteral("1234"), {}, {}, {}}, kPage);
        return page && !page->isEmpty();
    });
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
    const Figures lite = measure(local, count);

    Figures server;
    double mergedMs = -1; // the server's first screen with this bench's waiting events
    RecordsBackend postgres(RecordsBackend::Kind::PostgreSQL);
    if (postgres.available()) {
        std::fprintf(stderr, "PostgreSQL: %d events\n", count);
        RecordStore shared;
        if (postgres.open(shared)) {
            server = measure(shared, count);
            // What the journal shows with a server while every event of the
            // SQLite run still waits to be sent.
            mergedMs = medianMs([&] {
                const RecordPage page = listPage(local, &shared, RecordFilter(), kPage, {});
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
    row("an event written, one commit", lite.insertUs / 1000, server.insertUs / 1000, "ms");
    row("first screen: 50 newest", lite.firstPageMs, server.firstPageMs, "ms");
    row("first screen of one transducer", lite.serialPageMs, server.serialPageMs, "ms");
    if (mergedMs >= 0)
        std::printf("\nFirst screen from the server merged with %d events waiting in the local "
                    "file: %.2f ms, %s the server's alone\n",
                    count, mergedMs, qPrintable(ratio(mergedMs, server.firstPageMs)));
    return 0;
}
