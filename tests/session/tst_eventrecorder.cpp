// Which exchanges become events of the record, what each holds, and that it
// is made before anything is shown about it.
#include "device/operations.h"
#include "device/profile.h"
#include "fakeserialport.h"
#include "platform/timer.h"
#include "session/eventrecorder.h"
#include "session/session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// Hands out the scripted answers in order, one for each reading asked for. Once the list is empty
// it returns the default text it was offered, so a row without answers still gets a usable
// reading.
struct Readings : OutputReadings {
    QString reading(int, const QString &defaultText) override {
        return answers.isEmpty() ? defaultText : answers.takeFirst();
    }
    QStringList answers;
};

// One reply for each of the seven steps of a configuration read. The sixth, 900.0, comes back as
// workingMax in the recorded configuration, which a test below relies on.
const QByteArrayList kReadReplies{"!00\r",     "!1.5\r",   "!0.5\r", "!1\r",
                                  "!-100.0\r", "!900.0\r", "!1\r"};

// An engine on a scripted port whose events are kept in a list.
struct Bench {
    // The port and the timer are created here and handed to the engine; the bench keeps only a
    // plain pointer to the port, to script its replies.
    Bench() : port(new FakeSerialPort), engine(port, new Timer) {
        port->setPort(QStringLiteral("COM4"));
        engine.setDecimalSeparator(QLatin1Char('.'));
        // The callback captures this, so the bench has to stay where it was built for as long as
        // the recorder lives.
        recorder = std::make_unique<EventRecorder>(
                engine, [this](const RecordEvent &e) { events.append(e); });
        // As the session hands them on.
        QObject::connect(&engine, &TransactionEngine::message, recorder.get(),
                         &EventRecorder::exchangeMessage);
        // Both connections are made in the constructor, ahead of any a test can add. Qt calls
        // slots in the order they were connected, so the recorder hears each signal before the
        // test does.
        QObject::connect(&engine, &TransactionEngine::ended, recorder.get(),
                         &EventRecorder::exchangeEnded);
    }
    // Plays one exchange from start to end without an event loop. It may be called repeatedly on
    // one bench, and the recorder then carries what it knows from one exchange to the next. A
    // failing QVERIFY returns from this helper only, not from the test that called it.
    void run(std::unique_ptr<Operation> operation, const QByteArrayList &replies) {
        for (const QByteArray &r : replies)
            port->replies.enqueue(r);
        QVERIFY(engine.openPort());
        QVERIFY(engine.begin(std::move(operation)));
        // Each call stands for one firing of the timer, and the engine ends the loop by disabling
        // it. The limit of 50 turns an exchange that never ends into a failure of the check below
        // instead of a hang.
        for (int guard = 0; engine.timer().enabled() && guard < 50; ++guard)
            engine.TimerTimer();
        QVERIFY(!engine.running());
    }

    // Declared before the engine because members are initialised in order of declaration and the
    // engine's constructor is passed this pointer.
    FakeSerialPort *port;
    TransactionEngine engine;
    // Declared after the engine, and so destroyed before the engine it was built on.
    std::unique_ptr<EventRecorder> recorder;
    QList<RecordEvent> events;
    Readings readings;
};

using MakeOperation = std::function<std::unique_ptr<Operation>(Readings &)>;

// Text that does not parse yields an empty object, the same as no details at all, so a slip in an
// expected value shows up as a mismatch and not as a parse error.
QJsonObject json(const char *text) {
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// Test data are stored as QVariant, which needs the type declared, and the macro has to stand
// outside any namespace. The rows carry factories because a unique_ptr cannot be copied into a
// row.
Q_DECLARE_METATYPE(MakeOperation)

class TestEventRecorder : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void madeBeforeTheMessage_data();
    void madeBeforeTheMessage();
    void beforeIsTheLastKnownConfiguration();
    void sessionRecordsWithTheSerialOfItsPort();
    void operatorIsTheAccountVerifierOnlyTheChecks();
};

// Each row scripts one exchange on a fresh bench and states the event it should leave. With an
// empty kind the test stops after finding no event, and the row's other expectations are not
// looked at.
void TestEventRecorder::events_data() {
    QTest::addColumn<MakeOperation>("operation");
    QTest::addColumn<QStringList>("answers"); // the output calibration's readings
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("kind"); // empty: no event
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonObject>("details");
    QTest::addColumn<bool>("after");

    // The factories all take Readings so that they fit one column type; only the output
    // calibration uses it.
    const MakeOperation read = [](Readings &) { return std::make_unique<ReadConfiguration>(); };
    const MakeOperation write = [](Readings &) {
        return std::make_unique<WriteConfiguration>(Configuration(), QLatin1Char('.'));
    };
    const MakeOperation output = [](Readings &r) {
        return std::make_unique<CalibrateOutput>(0, r);
    };
    // A whole write takes seven acknowledgements, as the successful row shows; the row with a
    // refusal in third place ends early.
    const QByteArrayList acks(7, "!\r");

    QTest::newRow("read") << read << QStringList() << kReadReplies << "read"
                          << "ok"
                          << "" << QJsonObject() << true;
    // With nothing queued the first command already goes unanswered, so the event is failed and
    // has no configuration in after.
    QTest::newRow("read without reply") << read << QStringList() << QByteArrayList() << "read"
                                        << "failed"
                                        << "Нет связи с прибором!" << QJsonObject() << false;
    QTest::newRow("write") << write << QStringList() << acks << "write"
                           << "ok"
                           << "" << QJsonObject() << true;
    // Two commands are accepted and the third is answered with "?". What the device now holds is a
    // mixture, so after stays empty and the configuration that was to be written is kept in the
    // details as intended.
    QTest::newRow("write stopped half-way")
            << write << QStringList() << QByteArrayList{"!\r", "!\r", "?\r"} << "write"
            << "failed"
            << "Прибор не понял команду!"
            << QJsonObject{{"intended",
                            QJsonDocument::fromJson(Profile::toJson(Configuration())).object()}}
            << false;
    // The exchange itself succeeds; it is the kind of operation that keeps it out of the record.
    QTest::newRow("temperature is no event")
            << MakeOperation([](Readings &) { return std::make_unique<ReadTemperature>(); })
            << QStringList() << QByteArrayList{"!23.5\r", "!21.0\r"} << ""
            << ""
            << "" << QJsonObject() << false;
    // The first reply acknowledges the command and the second carries the result. "!00" in the
    // rows below is success, while "!01" here is an answer that says no: recorded as refused, not
    // as failed, which is for exchanges that broke down.
    QTest::newRow("input gain refused")
            << MakeOperation([](Readings &) {
                   return std::make_unique<CalibrateInput>(CalibrationPhase::Gain);
               })
            << QStringList() << QByteArrayList{"!\r", "!01\r"} << "calibrate-input"
            << "refused"
            << "Ошибка калибровки усиления!" << json(R"({"phase":"gain"})") << false;
    // A successful calibration still leaves after empty, since no configuration was read or
    // written in it.
    QTest::newRow("cold-junction zero")
            << MakeOperation([](Readings &) {
                   return std::make_unique<CalibrateColdJunction>(CalibrationPhase::Zero);
               })
            << QStringList() << QByteArrayList{"!\r", "!00\r"} << "calibrate-cold-junction"
            << "ok"
            << "Калибровка завершена успешно!" << json(R"({"phase":"zero"})") << false;
    QTest::newRow("factory reset")
            << MakeOperation([](Readings &) { return std::make_unique<FactoryReset>(); })
            << QStringList() << QByteArrayList{"!\r", "!00\r"} << "reset"
            << "ok"
            << "Калибровка завершена успешно!" << QJsonObject() << false;
    // Both answers are used up in order. The record keeps them as the texts entered, "0.5" and
    // "8", and the coefficient as text too, while the offset is a number. The two raw strings join
    // into one JSON object.
    QTest::newRow("output calibration")
            << output << QStringList{"0.5", "8"} << QByteArrayList(5, "!\r") << "calibrate-output"
            << "ok"
            << "Калибровка завершена успешно!"
            << json(R"({"output":"0-10V","readings":["0.5","8"],"coefficient":"4.09600E+03",)"
                    R"("offset":0})")
            << false;
    // The rejected text stays among the readings, and the reason for rejecting it goes into
    // failure, apart from the closing message.
    QTest::newRow("output closed after a reading that is no number")
            << output << QStringList{"x"} << QByteArrayList{"!\r", "!\r"} << "calibrate-output"
            << "unfinished"
            << "Калибровка не завершена!"
            << QJsonObject{{"output", "0-10V"},
                           {"readings", QJsonArray{"x"}},
                           {"failure",
                            "Введено недопустимое значение числа,\nповторите калибровку"}}
            << false;
    // No reading was asked for, yet the readings key is there with an empty list.
    QTest::newRow("output without reply")
            << output << QStringList() << QByteArrayList() << "calibrate-output"
            << "failed"
            << "Нет связи с прибором!" << json(R"({"output":"0-10V","readings":[]})") << false;
}

// The answers are set before the operation is built on them. QTEST compares a value with the
// column of that name in the current row.
void TestEventRecorder::events() {
    QFETCH(MakeOperation, operation);
    QFETCH(QStringList, answers);
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, kind);
    Bench b;
    b.readings.answers = answers;
    b.run(operation(b.readings), replies);
    if (kind.isEmpty()) {
        QVERIFY(b.events.isEmpty());
        return;
    }
    QCOMPARE(b.events.size(), 1);
    const RecordEvent &e = b.events.first();
    QCOMPARE(e.kind, kind);
    QTEST(e.result, "result");
    QTEST(e.message, "message");
    QTEST(e.details, "details");
    // The column says only whether a configuration was recorded; its contents are checked in
    // beforeIsTheLastKnownConfiguration.
    QTEST(!e.after.isEmpty(), "after");
    QVERIFY(e.before.isEmpty()); // nothing known before
    QVERIFY(!e.id.isNull());
    QVERIFY(qAbs(e.time.secsTo(QDateTime::currentDateTime())) < 60);
    // The time has to carry the local offset from UTC, so that a reader of the record sees the
    // hour at the bench.
    QCOMPARE(e.time.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    // The name in use is followed by the device behind it. COM ports count from one and ttyS
    // devices from zero, so COM4 gives 4 - 1 = 3.
    QCOMPARE(e.port, QString("COM4 (/dev/ttyS3)"));
    QCOMPARE(e.operatorName, accountName());
    // Nobody named a verifier, and the operator is not put in that place.
    QVERIFY(e.verifier.isEmpty());
    QCOMPARE(e.programVersion, programVersion());
    QVERIFY(!e.programVersion.isEmpty());
    QVERIFY(!e.bench.isEmpty());
}

// A program ended while its message is open has recorded all the same.
void TestEventRecorder::madeBeforeTheMessage_data() {
    QTest::addColumn<MakeOperation>("operation");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::newRow("reset's result")
            << MakeOperation([](Readings &) { return std::make_unique<FactoryReset>(); })
            << QByteArrayList{"!\r", "!00\r"};
    QTest::newRow("calibration refused") << MakeOperation([](Readings &) {
        return std::make_unique<CalibrateInput>(CalibrationPhase::Zero);
    }) << QByteArrayList{"!\r", "!05\r"};
    // Only the first of the seven replies is there, so the read breaks off at its second command.
    QTest::newRow("read failing") << MakeOperation([](Readings &) {
        return std::make_unique<ReadConfiguration>();
    }) << QByteArrayList{"!00\r"};
    QTest::newRow("output calibration without reply")
            << MakeOperation([](Readings &r) { return std::make_unique<CalibrateOutput>(1, r); })
            << QByteArrayList{"!\r"};
}

// Counts the events at each message of the engine. The recorder was connected earlier, in the
// bench, so a count of one means that it had handed over its event before this slot ran.
void TestEventRecorder::madeBeforeTheMessage() {
    QFETCH(MakeOperation, operation);
    QFETCH(QByteArrayList, replies);
    Bench b;
    b.readings.answers = {"1"};
    QList<qsizetype> recordedAtMessage;
    connect(&b.engine, &TransactionEngine::message, this,
            [&] { recordedAtMessage.append(b.events.size()); });
    b.run(operation(b.readings), replies);
    QCOMPARE(b.events.size(), 1);
    QVERIFY(!recordedAtMessage.isEmpty());
    // Only the last message is held to this; an exchange that shows several may show the earlier
    // ones before its event exists.
    QCOMPARE(recordedAtMessage.last(), 1);
}

// Uses one bench throughout, because the configuration known so far is state the recorder keeps
// between exchanges.
void TestEventRecorder::beforeIsTheLastKnownConfiguration() {
    Bench b;
    b.run(std::make_unique<ReadConfiguration>(), kReadReplies);
    const QJsonObject read = b.events.last().after;
    QCOMPARE(read.value("workingMax").toDouble(), 900.0);

    Configuration next;
    next.outputType = 2;
    b.run(std::make_unique<WriteConfiguration>(next, QLatin1Char('.')), QByteArrayList(7, "!\r"));
    // The write's before is what the read found, and its after is what was written. That after
    // then serves as the next event's before.
    QCOMPARE(b.events.last().before, read);
    const QJsonObject written = b.events.last().after;
    QCOMPARE(written.value("output").toString(), QString("0-20mA"));

    // A write that stopped leaves the transducer's configuration unknown.
    b.run(std::make_unique<WriteConfiguration>(Configuration(), QLatin1Char('.')),
          QByteArrayList{"!\r"});
    // The stopped write itself still reports the last configuration known; only the event
    // following it finds before empty.
    QCOMPARE(b.events.last().before, written);
    b.run(std::make_unique<FactoryReset>(), QByteArrayList{"!\r", "!00\r"});
    QVERIFY(b.events.last().before.isEmpty());

    // A fresh read makes the configuration known again, so the reset after it has a before.
    b.run(std::make_unique<ReadConfiguration>(), kReadReplies);
    b.run(std::make_unique<FactoryReset>(), QByteArrayList{"!\r", "!00\r"});
    QCOMPARE(b.events.last().before, read);
    // After a reset the factory's configuration is read, not assumed.
    b.run(std::make_unique<CalibrateInput>(CalibrationPhase::Zero), QByteArrayList{"!\r", "!00\r"});
    QVERIFY(b.events.last().before.isEmpty());
    // One event for each run above: two reads, two writes, two resets and a calibration.
    QCOMPARE(b.events.size(), 7);
}

// The serial number belongs to the transducer on the port: another port
// forgets it. The session writes its events into its record.
void TestEventRecorder::sessionRecordsWithTheSerialOfItsPort() {
    // Declared before the session, so that the session is gone before the folder is removed with
    // its files.
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::CommandLine, port);
    session.setSettingsFileOverride(dir.filePath("bench.INI"));
    session.load();
    auto reset = [&] {
        port->replies.enqueue("!\r");
        port->replies.enqueue("!00\r");
        QVERIFY(session.openPort());
        QVERIFY(session.begin(std::make_unique<FactoryReset>()));
        for (int guard = 0; session.timer().enabled() && guard < 10; ++guard)
            session.engine().TimerTimer();
    };
    session.usePort("COM4");
    // The blanks around the number are dropped: the events are expected to say "1234".
    session.setSerialNumber(" 1234 ");
    session.setVerifier("Иванов И. И.");
    reset();
    // What the session records by hand (the accuracy check) is filled in alike.
    RecordEvent check = session.newEvent(RecordKind::Check);
    check.result = RecordResult::Ok;
    QVERIFY(session.records().record(check));
    session.usePort("COM5");
    QVERIFY(session.serialNumber().isEmpty());
    reset();

    // They may share a millisecond: told apart by what they are, not their order.
    QMap<QString, RecordEvent> events;
    // The key is the kind and the first four characters of the port, for instance "reset/COM4".
    // QMap keeps its keys sorted, so the comparison below does not depend on the order in which
    // the events are listed.
    for (const RecordEvent &e : session.records().listAll(RecordFilter()).events)
        events.insert(e.kind + "/" + e.port.left(4), e);
    QCOMPARE(events.keys(), QStringList({"check/COM4", "reset/COM4", "reset/COM5"}));
    for (const char *key : {"check/COM4", "reset/COM4"}) {
        QCOMPARE(events[key].serial, QString("1234"));
        QCOMPARE(events[key].port, QString("COM4 (/dev/ttyS3)"));
        QCOMPARE(events[key].operatorName, accountName());
    }
    QCOMPARE(events["check/COM4"].verifier, QString("Иванов И. И."));
    QVERIFY(events["reset/COM4"].verifier.isEmpty());
    QVERIFY(events["reset/COM5"].serial.isEmpty());
    // The record lies beside the settings file, here in the temporary folder.
    QVERIFY(QFileInfo::exists(dir.filePath("vilan8-records.sqlite")));
}

// Whoever the environment names, the operator is the account the program
// runs as. The verifier is the check's: on its events and protocols, and on
// the configuration read a check starts with, not on the session's others.
void TestEventRecorder::operatorIsTheAccountVerifierOnlyTheChecks() {
    const QList<QByteArray> names{"USER", "LOGNAME", "USERNAME"};
    QList<QByteArray> saved;
    for (const QByteArray &name : names) {
        saved << qgetenv(name.constData());
        qputenv(name.constData(), "mallory");
    }
    // Runs on every way out, including the early return of a failed check, so the tests that
    // follow do not see the planted name.
    auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < names.size(); ++i)
            qputenv(names[i].constData(), saved[i]);
    });
    QVERIFY(accountName() != "mallory");

    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::CommandLine, port);
    session.setSettingsFileOverride(dir.filePath("bench.INI"));
    session.load();
    session.usePort("COM4");
    session.setVerifier(" Петров ");
    // Collected from the signal, in the order of recording, which lets the checks below go by
    // index.
    QList<RecordEvent> events;
    connect(&session.records(), &Records::recorded, this,
            [&](const RecordEvent &e) { events.append(e); });
    // Only one branch of the conditional is evaluated, so the operation is moved once. A read that
    // starts a check brings its own serial number and verifier.
    auto read = [&](bool startsCheck, const QString &serial) {
        for (const QByteArray &r : kReadReplies)
            port->replies.enqueue(r);
        QVERIFY(session.openPort());
        auto operation = std::make_unique<ReadConfiguration>();
        QVERIFY(startsCheck ? session.beginCheckRead(std::move(operation), serial, "Сидоров")
                            : session.begin(std::move(operation)));
        for (int guard = 0; session.timer().enabled() && guard < 50; ++guard)
            session.engine().TimerTimer();
    };
    read(true, " 77 ");
    read(false, QString());
    read(true, "7 7"); // no serial number: the session's, none
    // Events 3 to 5, after the three reads. The write is there to show that the session's verifier
    // is put on checks and protocols and left off other kinds.
    for (const QString &kind : {RecordKind::Check, RecordKind::Protocol, RecordKind::Write})
        QVERIFY(session.records().record(session.newEvent(kind)));

    QCOMPARE(events.size(), 6);
    for (const RecordEvent &e : events) {
        QCOMPARE(e.operatorName, accountName());
        QCOMPARE(e.programVersion, programVersion());
    }
    QCOMPARE(events[0].serial, QString("77"));
    QCOMPARE(events[0].verifier, QString("Сидоров"));
    QVERIFY(events[1].serial.isEmpty()); // the check's number was the read's only
    QVERIFY(events[1].verifier.isEmpty());
    QVERIFY(events[2].serial.isEmpty());
    QCOMPARE(events[2].verifier, QString("Сидоров"));
    QCOMPARE(events[3].verifier, QString("Петров"));
    QCOMPARE(events[4].verifier, QString("Петров"));
    QVERIFY(events[5].verifier.isEmpty());
}

// Runs the tests with a core application, without a GUI. The moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEventRecorder)
#include "tst_eventrecorder.moc"
