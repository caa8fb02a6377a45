// Many processes on one record at once: the core's record from 8 writers,
// and 8 command lines reading 8 transducers, against SQLite and (with the
// test server of test.sh) PostgreSQL. Every event is stored exactly once.
#include "journal/journalverify.h"
#include "journal/records.h"
#include "recordsbackend.h"
#include "simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QDir>
#include <QSet>
#include <QTest>

#include <memory>

using Kind = RecordsBackend::Kind;
Q_DECLARE_METATYPE(RecordsBackend::Kind)

namespace {

constexpr int kProcesses = 8;

// Starts them all, then waits for all; their exit codes and error output.
QList<std::pair<int, QString>> runAtOnce(const QString &program, const QList<QStringList> &args) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &a : args) {
        auto p = std::make_unique<QProcess>();
        p->start(program, a);
        processes.push_back(std::move(p));
    }
    QList<std::pair<int, QString>> results;
    for (const auto &p : processes) {
        const bool done = p->waitForFinished(120000);
        results.append({done && p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                        QString::fromUtf8(p->readAllStandardError())});
    }
    return results;
}

} // namespace

class TestRecordsConcurrency : public QObject {
    Q_OBJECT
private slots:
    void eightWritersAtOnce_data() { backends(); }
    void eightWritersAtOnce();
    void eightCommandLinesAtOnce_data() { backends(); }
    void eightCommandLinesAtOnce();
    void plainOpensBetweenEventsLoseNothing();
    void lookingWhileOthersWrite();

private:
    void backends() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("sqlite") << Kind::SQLite;
        QTest::newRow("postgresql") << Kind::PostgreSQL;
    }
};

// One local file for all of them, as on a bench with the window and
// several command lines; with a server, a fresh database each migrates at
// once and every one sends.
void TestRecordsConcurrency::eightWritersAtOnce() {
    QFETCH(Kind, kind);
    RecordsBackend backend(kind);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    constexpr int each = 200;
    QList<QStringList> args;
    for (int i = 0; i < kProcesses; ++i)
        args.append({backend.folder() + "/bench.INI",
                     backend.isServer() ? backend.url() : QStringLiteral("-"),
                     QString::number(each), QStringLiteral("w%1").arg(i)});
    for (const auto &[code, err] : runAtOnce(VILAN8_WRITER_PATH, args))
        QVERIFY2(code == 0, qPrintable(err));

    // The local file has them all, and with a server so has the server.
    RecordStore local;
    QVERIFY(local.openFile(Records::fileBeside(backend.folder() + "/bench.INI")));
    QList<RecordStore *> stores{&local};
    RecordStore server;
    if (backend.isServer()) {
        QVERIFY(backend.open(server));
        stores.append(&server);
        QCOMPARE(*local.unsentCount(), 0);
    }
    for (RecordStore *store : stores) {
        const auto events = store->list(RecordFilter(), 0);
        QVERIFY(events);
        QCOMPARE(events->size(), kProcesses * each);
        QSet<QUuid> ids;
        QSet<QString> written;
        for (const RecordEvent &e : *events) {
            ids.insert(e.id);
            written.insert(e.details.value("writer").toString() + "/" +
                           QString::number(e.details.value("n").toInt()));
        }
        QCOMPARE(ids.size(), kProcesses * each);
        QCOMPARE(written.size(), kProcesses * each);
    }
    // One chain for all of them, each event linked once.
    JournalVerification report;
    JournalVerify::verifyLocal(local, report);
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n')));
    QCOMPARE(report.headSequence, kProcesses * each);
}

// Anything in a process that opens and closes the journal's files by plain
// file access (a dialog's preview, a backup) drops SQLite's locks of that
// process. Holding no connection between events, nothing is lost when
// another process writes and checkpoints meanwhile.
void TestRecordsConcurrency::plainOpensBetweenEventsLoseNothing() {
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    QFile(settings).open(QIODevice::WriteOnly);
    Records records;
    records.open(settings);
    const QString file = records.localFile();
    auto touch = [&file] {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QFile f(file + suffix);
            if (f.open(QIODevice::ReadOnly))
                f.read(100);
        }
    };
    RecordEvent e;
    e.time = QDateTime::currentDateTime();
    e.kind = RecordKind::Read;
    e.result = RecordResult::Ok;
    QList<QUuid> mine;
    for (int round = 0; round < 3; ++round) {
        e.id = QUuid::createUuid();
        mine.append(e.id);
        QVERIFY(records.record(e));
        touch();
        const auto results = runAtOnce(VILAN8_WRITER_PATH, {{settings, "-", "20", "other"}});
        QVERIFY2(results.first().first == 0, qPrintable(results.first().second));
        touch();
    }
    e.id = QUuid::createUuid();
    mine.append(e.id);
    QVERIFY(records.record(e));

    QProcess list;
    list.start(VILAN8_CLI_PATH, {"--settings", settings, "records", "--json"});
    QVERIFY(list.waitForFinished(30000));
    const QByteArray json = list.readAllStandardOutput();
    QCOMPARE(list.exitCode(), 0);
    for (const QUuid &id : mine)
        QVERIFY2(json.contains(id.toString(QUuid::WithoutBraces).toUtf8()), json);
    QCOMPARE(json.count("\"kind\":\"read\""), 4 + 3 * 20);
    const JournalVerification report = records.verify();
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n')));
}

// A listing and a verification read the journal without its locks when
// no other process has it open: while writers come and go (each
// checkpointing the file as it closes it) neither ever finds damage that is
// not there, nor sets anything aside.
void TestRecordsConcurrency::lookingWhileOthersWrite() {
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    {
        Records first;
        first.open(settings);
        RecordEvent e;
        e.id = QUuid::createUuid();
        e.time = QDateTime::currentDateTime();
        e.kind = RecordKind::Read;
        e.result = RecordResult::Ok;
        QVERIFY(first.record(e));
    }
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 4; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(VILAN8_WRITER_PATH,
                              {settings, "-", "150", QStringLiteral("w%1").arg(i)});
    }
    Records reader;
    reader.open(settings, QString(), Records::Access::ReadOnly);
    QStringList wrong;
    int looks = 0;
    for (bool running = true; running;) {
        const JournalVerification report = reader.verify();
        if (!report.intact)
            wrong.append(report.unreadable + report.problems.join("; "));
        const RecordPage page = reader.listAll(RecordFilter(), Records::Reach::LocalOnly);
        if (page.failed)
            wrong.append(page.problem);
        ++looks;
        running = false;
        for (const auto &w : writers)
            running = !w->waitForFinished(1) && w->state() != QProcess::NotRunning ? true : running;
    }
    for (const auto &w : writers)
        QVERIFY2(w->exitStatus() == QProcess::NormalExit && w->exitCode() == 0,
                 w->readAllStandardError().constData());
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 looks: %3")
                                                 .arg(wrong.size())
                                                 .arg(looks)
                                                 .arg(wrong.value(0))));
    const JournalVerification report = reader.verify();
    QVERIFY2(report.intact, qPrintable(report.unreadable + report.problems.join('\n')));
    QCOMPARE(report.headSequence, 1 + 4 * 150);
    QVERIFY(QDir(dir.path()).entryList({"*.corrupt-*"}).isEmpty());
}

// End to end: each command line reads its transducer and records the read
// with its port and serial number.
void TestRecordsConcurrency::eightCommandLinesAtOnce() {
    QFETCH(Kind, kind);
    RecordsBackend backend(kind);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    std::vector<std::unique_ptr<Simulator>> sims;
    QByteArray ini = "[ComPort]\nPort=COM1\n[Ports]\n";
    for (int i = 1; i <= kProcesses; ++i) {
        sims.push_back(std::make_unique<Simulator>());
        QVERIFY(sims.back()->ok());
        ini += QStringLiteral("COM%1=%2\n").arg(i).arg(sims.back()->device()).toUtf8();
    }
    const QString settings = backend.folder() + "/bench.INI";
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();
    QStringList common{"--settings", settings};
    if (backend.isServer())
        common << "--records" << backend.url();

    QList<QStringList> args;
    for (int i = 1; i <= kProcesses; ++i)
        args.append(common + QStringList{"--fast", "--port", QStringLiteral("COM%1").arg(i),
                                         "--serial", QStringLiteral("SN-%1").arg(i), "read"});
    for (const auto &[code, err] : runAtOnce(VILAN8_CLI_PATH, args)) {
        QCOMPARE(code, 0);
        QVERIFY2(err.isEmpty(), qPrintable(err)); // nothing waits, nothing to warn of
    }

    QProcess list;
    list.start(VILAN8_CLI_PATH, common + QStringList{"records", "--json", "--kind", "read"});
    QVERIFY(list.waitForFinished(30000));
    QCOMPARE(list.exitCode(), 0);
    const QJsonArray events = QJsonDocument::fromJson(list.readAllStandardOutput()).array();
    QCOMPARE(events.size(), kProcesses);
    QSet<QString> seen;
    for (const QJsonValue &v : events) {
        const QJsonObject e = v.toObject();
        const QString port = e.value("port").toString().section(' ', 0, 0);
        QCOMPARE(e.value("serial").toString(), "SN-" + port.mid(3));
        QCOMPARE(e.value("result").toString(), QString("ok"));
        QVERIFY(e.value("after").isObject());
        seen.insert(port);
    }
    QCOMPARE(seen.size(), kProcesses);
}

QTEST_GUILESS_MAIN(TestRecordsConcurrency)
#include "tst_records_concurrency.moc"
