// vilan8-cli against a journal server of the test's own that stops
// answering: frozen in the middle of a call, or stopped at random moments.
// Every run ends within the server's time-outs, and no event is lost or
// taken for sent when the server does not hold it.
#include "journal/recordstore.h"
#include "ownserver.h"
#include "recordsbackend.h"
#include "sampleprofile.h"
#include "simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <memory>

namespace {

// The server's connect time-out cut to a second: the wait is then 31 s.
QString withConnectTimeout(const QString &url) {
    QUrl changed(url);
    QUrlQuery query(changed);
    query.addQueryItem(QStringLiteral("connect_timeout"), QStringLiteral("1"));
    changed.setQuery(query);
    return changed.toString();
}

constexpr int kServerWaitMs = 1000 + RecordStore::StatementTimeoutMs;

struct Run {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QElapsedTimer since;
};

Run start(const QStringList &args) {
    Run run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    run.process->setProcessEnvironment(env);
    run.process->start(QStringLiteral(VILAN8_CLI_PATH), args);
    run.since.start();
    return run;
}

// The events' ids of one SQL query, on a connection of the test's own.
QSet<QString> ids(QSqlDatabase db, const QString &sql) {
    QSet<QString> found;
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        qWarning() << sql << query.lastError().text();
        return found;
    }
    while (query.next())
        found.insert(QUuid::fromString(query.value(0).toString()).toString(QUuid::WithoutBraces));
    return found;
}

// This bench's events: all, those of the transducer, those marked sent.
struct Bench {
    QSet<QString> all;
    QSet<QString> made;
    QSet<QString> sent;
};

Bench benchJournal(const QString &file) {
    Bench bench;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench");
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            bench.all = ids(db, QStringLiteral("SELECT id FROM events"));
            bench.made = ids(db, QStringLiteral("SELECT id FROM events WHERE kind IN ('read', "
                                                "'write')"));
            bench.sent = ids(db, QStringLiteral("SELECT id FROM sent"));
        }
    }
    QSqlDatabase::removeDatabase("bench");
    return bench;
}

QSet<QString> serverEvents(const QString &url) {
    QSet<QString> found;
    {
        QSqlDatabase db = RecordsBackend::connect(url, "server");
        if (db.open())
            found = ids(db, QStringLiteral("SELECT id FROM events"));
        else
            qWarning() << db.lastError().text();
    }
    QSqlDatabase::removeDatabase("server");
    return found;
}

// The server package's psql, beside the script's server.
const QString kPsql = QStringLiteral("/usr/lib/postgresql/15/bin/psql");

// The sessions holding (granted) or waiting for (not granted) a lock of a
// relation, other than psql's own.
int waitingOnLocks(const QString &url, bool granted) {
    QProcess psql;
    psql.start(kPsql, {"-X", "-At", url, "-c",
                       QStringLiteral("SELECT count(DISTINCT pid) FROM pg_locks WHERE locktype = "
                                      "'relation' AND relation = 'schema_version'::regclass AND "
                                      "granted = %1 AND pid <> pg_backend_pid()")
                               .arg(granted ? "true" : "false")});
    if (!psql.waitForFinished(10000) || psql.exitCode() != 0)
        return -1;
    return psql.readAllStandardOutput().trimmed().toInt();
}

} // namespace

class TestCliServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void frozenServerBoundsEveryRecordsAction();
    void serverStoppedAtRandomMoments();
};

void TestCliServer::init() {
    if (RecordsBackend::serverUrl().isEmpty())
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
}

// Each records action waits in a call on the server (a lock held), the
// server is frozen, and each ends by itself within the server's time-outs,
// saying what was not done.
void TestCliServer::frozenServerBoundsEveryRecordsAction() {
    OwnServer server;
    QVERIFY(!server.url().isEmpty());
    QVERIFY(RecordsBackend::migrate(server.url()));
    const QString owner = withConnectTimeout(server.url());
    const QString bench = RecordsBackend::asUser(owner, QStringLiteral("vilan8_bench1"));
    Simulator sim;
    QVERIFY(sim.ok());
    const QStringList common{"--settings", sim.iniPath()};
    Run read = start(common + QStringList{"--records", bench, "--port", "COM1", "--fast", "read"});
    QVERIFY(read.process->waitForFinished(30000));
    QCOMPARE(read.process->exitCode(), 0);
    QVERIFY(!serverEvents(owner).isEmpty());
    const QString someFile = QFileInfo(sim.iniPath()).dir().filePath("protocol.pdf");
    {
        QFile file(someFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 not issued");
    }

    // A lock held on what each action reads first from the server.
    QProcess holder;
    holder.start(kPsql, {"-X", "-q", owner, "-c", "BEGIN", "-c",
                         "LOCK TABLE schema_version IN ACCESS EXCLUSIVE MODE", "-c",
                         "SELECT pg_sleep(600)"});
    auto release = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });
    QTRY_COMPARE_WITH_TIMEOUT(waitingOnLocks(owner, true), 1, 10000);

    struct Action {
        const char *name;
        QStringList args;
        QString notDone;
        int exitCode = 7;
    };
    const QList<Action> actions{
            {"listing", {"--records", bench, "records"}, "записи не показаны"},
            {"verify", {"--records", bench, "records", "--verify"}, "журнал не проверен"},
            {"verify-file",
             {"--records", bench, "records", "--verify-file", someFile},
             "файл не проверен"},
            {"migrate",
             {"--records", owner, "records", "--migrate"},
             "обновление схемы не подтверждено"},
            // Listed from the bench's copy, as with a server away.
            {"standards list",
             {"--records", bench, "standards", "list"},
             "реестр эталонов - из копии этого компьютера",
             0},
    };
    std::vector<Run> runs;
    for (const Action &action : actions)
        runs.push_back(start(common + action.args));
    // Every one waits on the server before it stops answering.
    QTRY_COMPARE_WITH_TIMEOUT(waitingOnLocks(owner, false), int(actions.size()), 20000);
    for (Run &run : runs)
        QCOMPARE(run.process->state(), QProcess::Running);

    QVERIFY(server.freeze());
    auto thaw = qScopeGuard([&server] { server.thaw(); });
    for (size_t i = 0; i < runs.size(); ++i) {
        Run &run = runs[i];
        const Action &action = actions.at(int(i));
        const bool ended = run.process->waitForFinished(kServerWaitMs + 10000);
        const qint64 took = run.since.elapsed();
        const QString err = QString::fromUtf8(run.process->readAllStandardError());
        if (!ended)
            run.process->kill();
        QVERIFY2(ended, action.name);
        QVERIFY2(took <= kServerWaitMs + 3000, qPrintable(QString::number(took)));
        QCOMPARE(run.process->exitCode(), action.exitCode);
        QVERIFY2(err.contains(QStringLiteral("не ответил за 31 с; ") + action.notDone),
                 qPrintable(err));
        QCOMPARE(err.count('\n'), 1);
    }
    thaw.dismiss();
    QVERIFY(server.thaw());
}

// The server stopped at once at a random moment of a write with its
// read-back, or of a sending: the run ends within the server's time-outs,
// its status is the transducer's, no event is lost, and none is marked sent
// that the server does not hold. Once the server is back, every event goes.
void TestCliServer::serverStoppedAtRandomMoments() {
    OwnServer server;
    QVERIFY(!server.url().isEmpty());
    QVERIFY(RecordsBackend::migrate(server.url()));
    const QString owner = withConnectTimeout(server.url());
    const QString bench = RecordsBackend::asUser(owner, QStringLiteral("vilan8_bench1"));
    Simulator sim;
    QVERIFY(sim.ok());
    const QString journalFile = QFileInfo(sim.iniPath()).dir().filePath("vilan8-records.sqlite");
    const QString profile = QFileInfo(sim.iniPath()).dir().filePath("p.json");
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kProfile);
    }
    const QStringList unit{"--settings", sim.iniPath(), "--records", bench, "--port", "COM1"};
    QRandomGenerator random(QRandomGenerator::global()->generate());
    bool running = true;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const bool sending = attempt % 2 == 1;
        if (!running)
            QVERIFY(server.resume());
        running = true;
        if (sending) {
            // Events that wait: made while the server is away.
            QVERIFY(server.pause());
            for (int i = 0; i < 3; ++i) {
                Run made = start(unit + QStringList{"--fast", "read"});
                QVERIFY(made.process->waitForFinished(30000));
                QCOMPARE(made.process->exitCode(), 0);
            }
            QVERIFY(server.resume());
        }
        const int stopAfterMs = int(random.bounded(sending ? 400 : 8000));
        Run run = sending ? start({"--settings", sim.iniPath(), "--records", bench, "records",
                                   "--sync"})
                          : start(unit + QStringList{"write", profile, "--verify"});
        QThread::msleep(stopAfterMs);
        QVERIFY(server.crash());
        running = false;
        const int transducerMs = sending ? 0 : 10000;
        const bool ended = run.process->waitForFinished(transducerMs + kServerWaitMs + 10000);
        const qint64 took = run.since.elapsed();
        const QString err = QString::fromUtf8(run.process->readAllStandardError());
        const QString out = QString::fromUtf8(run.process->readAllStandardOutput());
        if (!ended)
            run.process->kill();
        const QString what = QStringLiteral("%1 stopped after %2 ms: %3 ms; %4 %5")
                                     .arg(sending ? "records --sync" : "write --verify")
                                     .arg(stopAfterMs)
                                     .arg(took)
                                     .arg(out, err);
        QVERIFY2(ended, qPrintable(what));
        QVERIFY2(took <= transducerMs + kServerWaitMs + 3000, qPrintable(what));
        QVERIFY2(!err.contains("потерян"), qPrintable(what));
        // Only the program's own lines: no server notice, no driver's warning.
        // One relay is beyond it: a server stopped while libpq is still
        // connecting sends its shutdown warning before the connection has
        // taken any setting, and libpq prints it itself.
        const QString relayed =
                "WARNING:  terminating connection due to immediate shutdown command";
        for (const QString &line : err.split('\n', Qt::SkipEmptyParts))
            QVERIFY2((line.startsWith("vilan8-cli: ") && !line.contains("()")) || line == relayed,
                     qPrintable(what));
        if (sending)
            QVERIFY2(run.process->exitCode() == 0 || run.process->exitCode() == 7,
                     qPrintable(what));
        else
            QVERIFY2(run.process->exitCode() == 0 && out.contains("совпадает"), qPrintable(what));

        QVERIFY(server.resume());
        running = true;
        const Bench kept = benchJournal(journalFile);
        const QSet<QString> stored = serverEvents(owner);
        QVERIFY2(stored.contains(kept.sent), qPrintable(what));
    }
    // Everything made goes once the server is back.
    Run last = start({"--settings", sim.iniPath(), "--records", bench, "records", "--sync"});
    QVERIFY(last.process->waitForFinished(kServerWaitMs + 10000));
    QCOMPARE(last.process->exitCode(), 0);
    const Bench kept = benchJournal(journalFile);
    QCOMPARE(kept.made.size(), 4 * 2 + 4 * 3); // a write and its read-back; three reads
    QCOMPARE(serverEvents(owner), kept.all);
}

QTEST_GUILESS_MAIN(TestCliServer)
#include "tst_cliserver.moc"
