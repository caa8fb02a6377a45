// The session: which settings file it uses, when it reads and writes it,
// and the state the windows follow (busy, idle, configuration known).
#include "device/operations.h"
#include "fakeserialport.h"
#include "platform/inifile.h"
#include "platform/portname.h"
#include "platform/timer.h"
#include "session/session.h"
#include "session/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing file fails their checks.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file. It is opened without text translation, so the bytes are written as
// given, and it is closed on return, before a session reads it. A failed open ends only this
// helper.
void write(const QString &path, const QByteArray &text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Runs the engine's ticks until the exchange stops sending.
void runExchange(Session &session) {
    // The ticks are made by hand, with no event loop. The limit of 50 keeps an exchange that never
    // ends from hanging the test; whether it did end is for the caller to check.
    for (int guard = 0; session.timer().enabled() && guard < 50; ++guard)
        session.engine().TimerTimer();
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots, and runs a test once for each row of the
    // _data slot that bears its name.
    void initTestCase();
    void whichSettingsFile_data();
    void whichSettingsFile();
    void loadReadsThePortAndLineSettings();
    void unreadableFileKeepsTheDesignSettings();
    void portChangeWritesPortOnce();
    void commandLineNeverWritesTheFile();
    void unwritableFileStillChangesThePort();
    void exchangeSettingsReadBeforeEachExchange_data();
    void exchangeSettingsReadBeforeEachExchange();
    void idleFollowsBusyOnceTheConfigurationIsKnown();
    void heldLineIsBusy();
    void lineOwner_data();
    void lineOwner();
    void recordedBeforeAnyViewHears_data();
    void recordedBeforeAnyViewHears();
    void viewsHearTheExchangeFromTheSession();
    void interruptedExchangeIsRecordedFailed_data();
    void interruptedExchangeIsRecordedFailed();
    void serialNumberBelongsToItsPort_data();
    void serialNumberBelongsToItsPort();

private:
    // Shared by the tests of this class, so each keeps to file names of its own. Tests that look
    // at the record take a separate folder, because the record lies beside the settings file and
    // would otherwise hold events of other tests.
    QTemporaryDir m_dir;
};

// If this fails, Qt Test runs none of the tests, which depend on the folder.
void TestSession::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The user's folder, should the build folder take no files.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
}

// The role travels as an int and is turned back into Session::Role in the test. A file that is
// given wins for both roles; without one, the name depends on the role.
void TestSession::whichSettingsFile_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("expected");
    const QString beside = QCoreApplication::applicationDirPath();
    const QString given = m_dir.filePath("given.INI");
    QTest::newRow("window, given") << int(Session::Role::Window) << given << given;
    QTest::newRow("command line, given") << int(Session::Role::CommandLine) << given << given;
    // The window's file is named after its program; the command line takes
    // the window's file from its own folder.
    QTest::newRow("window, found")
            << int(Session::Role::Window) << QString()
            << QDir(beside).filePath(QFileInfo(QCoreApplication::applicationFilePath()).baseName() +
                                     ".INI");
    // A fixed name, unlike the row above: the command line's own program name plays no part in it.
    QTest::newRow("command line, found") << int(Session::Role::CommandLine) << QString()
                                         << QDir(beside).filePath("vilan8-configurator.INI");
}

void TestSession::whichSettingsFile() {
    QFETCH(int, role);
    QFETCH(QString, override);
    QFETCH(QString, expected);
    // The override is set before load(), which settles the file to use.
    Session session(Session::Role(role), new FakeSerialPort);
    session.setSettingsFileOverride(override);
    session.load();
    // Both sides are made absolute, so it does not matter in which form the session keeps the
    // path.
    QCOMPARE(QFileInfo(session.settingsFile()).absoluteFilePath(),
             QFileInfo(expected).absoluteFilePath());
    // The port looks up its devices in the same file, so the two must not drift apart.
    QCOMPARE(session.port().deviceMapFile(), session.settingsFile());
}

// Loads one file in both roles. The port and its speed apply to either, while the pacing and the
// quiet gap are taken from it only by the window.
void TestSession::loadReadsThePortAndLineSettings() {
    const QString ini = m_dir.filePath("line.INI");
    write(ini, "[ComPort]\nPort=COM7\nBaudRate=19200\n\n[Exchange]\nFast=1\nQuietGap=20\n");
    for (const auto role : {Session::Role::Window, Session::Role::CommandLine}) {
        Session session(role, new FakeSerialPort);
        session.setSettingsFileOverride(ini);
        // Set up before load(), because the signal it waits for is sent by load() itself.
        QSignalSpy portChanged(&session, &Session::portChanged);
        const Session::Loaded loaded = session.load();
        QVERIFY(loaded.found);
        QVERIFY(loaded.error.isEmpty());
        QCOMPARE(session.portName(), QString("COM7"));
        QCOMPARE(session.portNumber(), std::optional<int>(7));
        QCOMPARE(session.port().settings().baudRate, 19200);
        QCOMPARE(portChanged.count(), 1);
        // [Exchange] is the window's; the command line has options of its own.
        const bool window = role == Session::Role::Window;
        QCOMPARE(session.engine().pacing(), window ? Pacing::Fast : Pacing::Paced);
        QCOMPARE(session.engine().quietGap(), window ? 20 : TransactionEngine::DefaultQuietGapMs);
        // The timer is left at the reply interval in both roles, whatever the pacing.
        QCOMPARE(session.timer().interval(), Interval::Reply);
        // Idle starts out true although no configuration is known yet;
        // idleFollowsBusyOnceTheConfigurationIsKnown shows when it begins to change.
        QVERIFY(session.idle());
        QVERIFY(!session.configurationKnown());
    }
}

// A folder stands where the file should be. It exists but cannot be read as a file, and that holds
// for any user, where permission bits would not stop root.
void TestSession::unreadableFileKeepsTheDesignSettings() {
    Session session(Session::Role::Window, new FakeSerialPort);
    const QString folder = m_dir.filePath("folder.INI");
    QVERIFY(QDir().mkpath(folder));
    session.setSettingsFileOverride(folder);
    const Session::Loaded loaded = session.load();
    // Found and error are separate: something is there under the name, and reading it failed. The
    // session then goes on with its built-in port, COM1.
    QVERIFY(loaded.found);
    QVERIFY(!loaded.error.isEmpty());
    QCOMPARE(session.portName(), QString("COM1"));
}

void TestSession::portChangeWritesPortOnce() {
    const QString ini = m_dir.filePath("once.INI");
    // The comment and the speed are there to show that changing the port replaces the one line and
    // leaves the others alone.
    write(ini, "; kept\n[ComPort]\nPort=COM1\nBaudRate=19200\n");
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(ini);
    session.load();
    // Created after load(), so that only changes made by selectPort() are counted.
    QSignalSpy portChanged(&session, &Session::portChanged);

    // The value returned is the text of a failure; nullopt means the file was written.
    QCOMPARE(session.selectPort(4), std::nullopt);
    QCOMPARE(contents(ini), QByteArray("; kept\n[ComPort]\nPort=COM4\nBaudRate=19200\n"));
    QCOMPARE(session.portName(), QString("COM4"));
    QCOMPARE(portChanged.count(), 1);

    // The same number again is no change: the file is not touched.
    write(ini, "[ComPort]\nPort=COM4\nBaudRate=19200\n; marker\n");
    // The marker was added without the session knowing, so writing back a text it had kept would
    // lose it.
    QCOMPARE(session.selectPort(4), std::nullopt);
    QCOMPARE(contents(ini), QByteArray("[ComPort]\nPort=COM4\nBaudRate=19200\n; marker\n"));
    QCOMPARE(portChanged.count(), 1);
}

// Goes through the calls that change a setting, one after another, and then compares the file byte
// for byte with what it held at first.
void TestSession::commandLineNeverWritesTheFile() {
    const QString ini = m_dir.filePath("cli.INI");
    write(ini, "[ComPort]\nPort=COM2\n");
    Session session(Session::Role::CommandLine, new FakeSerialPort);
    session.setSettingsFileOverride(ini);
    session.load();
    session.selectPort(5);
    // Takes a device path as well as a COM name, and keeps it as the port's name.
    session.usePort("/dev/ttyUSB9");
    QCOMPARE(session.portName(), QString("/dev/ttyUSB9"));
    // Leaving the file alone is no failure in this role, so no text comes back.
    QCOMPARE(session.setFastExchange(true), std::nullopt);
    session.rememberProfileFolder(QDir::temp().filePath("unit.json"));
    session.adoptPort({"COM9", "/dev/ttyUSB9", false});
    QCOMPARE(contents(ini), QByteArray("[ComPort]\nPort=COM2\n"));
}

// A folder in place of the file makes the writing fail. The port is changed all the same, and the
// text returned ends by saying that the choice lasts only until the program closes.
void TestSession::unwritableFileStillChangesThePort() {
    const QString folder = m_dir.filePath("blocked.INI");
    QVERIFY(QDir().mkpath(folder));
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(folder);
    session.load();
    const auto failure = session.selectPort(3);
    // Has to come first: a failed QVERIFY returns, so the optional is not dereferenced when it is
    // empty.
    QVERIFY(failure);
    QVERIFY(failure->endsWith("Порт COM3 выбран до закрытия программы."));
    QCOMPARE(session.portName(), QString("COM3"));
}

void TestSession::exchangeSettingsReadBeforeEachExchange_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("followsTheFile");
    QTest::newRow("window") << int(Session::Role::Window) << true;
    QTest::newRow("command line") << int(Session::Role::CommandLine) << false;
}

// The file is changed after load(), and begin() is what has to notice. The window takes up the new
// values; the command line keeps those it had, though its file changed too.
void TestSession::exchangeSettingsReadBeforeEachExchange() {
    QFETCH(int, role);
    QFETCH(bool, followsTheFile);
    const QString ini = m_dir.filePath("exchange.INI");
    write(ini, "[Exchange]\nFast=0\n");
    auto *port = new FakeSerialPort;
    Session session(Session::Role(role), port);
    session.setSettingsFileOverride(ini);
    session.load();
    QCOMPARE(session.engine().pacing(), Pacing::Paced);
    // Created after load(), so a count of one in the window is the step from paced to fast made by
    // begin().
    QSignalSpy pacingChanged(&session, &Session::pacingChanged);

    // Edited by hand between exchanges.
    write(ini, "[Exchange]\nFast=1\nQuietGap=40\n");
    port->replies.enqueue("!20\r");
    port->replies.enqueue("!21\r");
    QVERIFY(session.openPort());
    QVERIFY(session.begin(std::make_unique<ReadTemperature>()));
    QCOMPARE(session.engine().pacing(), followsTheFile ? Pacing::Fast : Pacing::Paced);
    QCOMPARE(session.engine().quietGap(),
             followsTheFile ? 40 : TransactionEngine::DefaultQuietGapMs);
    QCOMPARE(pacingChanged.count(), followsTheFile ? 1 : 0);
    // Only the start of the exchange matters here, so it is dropped and not played to its end.
    session.engine().abandon();
}

// Plays the same exchange twice, before and after the configuration becomes known. Busy follows
// the exchange from the start; idle joins in only the second time.
void TestSession::idleFollowsBusyOnceTheConfigurationIsKnown() {
    auto *port = new FakeSerialPort;
    Session session(Session::Role::Window, port);
    session.setSettingsFileOverride(m_dir.filePath("idle.INI"));
    session.load();
    QSignalSpy busy(&session, &Session::busyChanged);
    QSignalSpy idle(&session, &Session::idleChanged);
    auto readTemperature = [&] {
        port->replies.enqueue("!20\r");
        port->replies.enqueue("!21\r");
        QVERIFY(session.openPort());
        QVERIFY(session.begin(std::make_unique<ReadTemperature>()));
    };

    // Unknown: idle keeps its start value through an exchange.
    readTemperature();
    QVERIFY(session.busy());
    QVERIFY(session.idle());
    runExchange(session);
    QVERIFY(!session.busy());
    // One signal for the start and one for the end.
    QCOMPARE(busy.count(), 2);
    QCOMPARE(idle.count(), 0);

    // Known: idle is set at each start and end, and told each time.
    session.setConfigurationKnown(true);
    readTemperature();
    QVERIFY(!session.idle());
    runExchange(session);
    QVERIFY(session.idle());
    // Both come from the exchange: false at its start, true at its end. Making the configuration
    // known sent none, since idle was true already.
    QCOMPARE(idle.count(), 2);
    // The first index picks the emission, the second its argument.
    QCOMPARE(idle.at(0).at(0).toBool(), false);
    QCOMPARE(idle.at(1).at(0).toBool(), true);
}

// No exchange runs here at all. Holding the line is enough to make the session busy, and with the
// configuration known it also ends idle until the line is released.
void TestSession::heldLineIsBusy() {
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(m_dir.filePath("held.INI"));
    session.load();
    session.setConfigurationKnown(true);
    QSignalSpy busy(&session, &Session::busyChanged);
    QVERIFY(session.takeLine(Session::LineOwner::Polling));
    QVERIFY(session.busy());
    QVERIFY(!session.idle());
    session.releaseLine(Session::LineOwner::Polling);
    QVERIFY(!session.busy());
    QVERIFY(session.idle());
    QCOMPARE(busy.count(), 2);
}

Q_DECLARE_METATYPE(Session::LineOwner)

// Who has the line, step by step: "take T" a tool takes it (P polling,
// C the check's point), "release T", "begin" an operation begun from the
// window (its result, "+" begun or "-" refused), "end" the exchange ends.
void TestSession::lineOwner_data() {
    // Only take and begin add to results, while every step adds a letter to owners, so owners is
    // as long as steps.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("results"); // + or - for each take and begin
    QTest::addColumn<QString>("owners");  // after each step: N, O, P, C
    QTest::newRow("an operation, then nobody")
            << QStringList{"begin", "end"} << "+" << "ON";
    // Polling takes the line (+), the check and the operation are refused (- -) and the owner
    // stays P. After the release the owner is N, and the check is granted the line (+): "+--+" and
    // "PPPNCN".
    QTest::newRow("polling refuses the check and an operation, released")
            << QStringList{"take P", "take C", "begin", "release P", "take C", "release C"}
            << "+--+" << "PPPNCN";
    // The second "take C" is granted because the check already holds the line. Takes are not
    // counted: a single release frees it, and the operation can then begin.
    QTest::newRow("the check refuses polling and an operation")
            << QStringList{"take C", "take P", "begin", "take C", "release C", "begin", "end"}
            << "+--++" << "CCCCNON";
    // Polling counts as the owner from the moment it takes the line, while the exchange is still
    // running. The end of the exchange does not take the line away from it, hence P twice.
    QTest::newRow("a tool taken while an operation runs has the line when it ends")
            << QStringList{"begin", "take P", "end", "release P"} << "++" << "OPPN";
    // A release by a tool that does not hold the line changes nothing: the owner is still P after
    // "release C".
    QTest::newRow("released only by its holder")
            << QStringList{"take P", "release C", "release P"} << "+" << "PPN";
    // The refused begin does not disturb the first operation, which still owns the line until its
    // end.
    QTest::newRow("a second operation waits for the first")
            << QStringList{"begin", "begin", "end"} << "+-" << "OON";
}

// Plays the steps on one session, noting the result and the owner after each, and then holds the
// owners seen against the changes that were signalled.
void TestSession::lineOwner() {
    QFETCH(QStringList, steps);
    auto *port = new FakeSerialPort;
    Session session(Session::Role::Window, port);
    session.setSettingsFileOverride(m_dir.filePath("owner.INI"));
    session.load();
    QList<Session::LineOwner> told;
    connect(&session, &Session::lineOwnerChanged, this,
            [&](Session::LineOwner owner) { told.append(owner); });
    // Goes by the last letter: P is polling, anything else the check.
    const auto tool = [](const QString &step) {
        return step.endsWith('P') ? Session::LineOwner::Polling : Session::LineOwner::Check;
    };
    static const QHash<Session::LineOwner, QChar> letters{
            {Session::LineOwner::Nobody, 'N'},
            {Session::LineOwner::Operation, 'O'},
            {Session::LineOwner::Polling, 'P'},
            {Session::LineOwner::Check, 'C'}};
    QString results;
    QString owners;
    for (const QString &step : steps) {
        if (step.startsWith("take")) {
            results += session.takeLine(tool(step)) ? '+' : '-';
        } else if (step.startsWith("release")) {
            session.releaseLine(tool(step));
        } else if (step == "begin") {
            port->replies.enqueue("!20\r");
            port->replies.enqueue("!21\r");
            // While an exchange runs the port is open already, so it is opened only when the
            // engine is at rest. Whether the operation may have the line is decided by begin().
            const bool open = session.engine().running() || session.openPort();
            results += open && session.begin(std::make_unique<ReadTemperature>()) ? '+' : '-';
        } else if (step == "end") {
            runExchange(session);
        }
        owners += letters.value(session.lineOwner());
        // Checked after every step: the session is busy exactly while somebody has the line.
        QCOMPARE(session.busy(), session.lineOwner() != Session::LineOwner::Nobody);
    }
    QTEST(results, "results");
    QTEST(owners, "owners");
    // Told once for each change, and only then.
    QString changes;
    // Drops repeated letters, so "PPPNCN" becomes "PNCN". An N at the very start is left out too,
    // since the session begins with nobody on the line and has no change to tell.
    for (const QChar c : owners)
        if (changes.isEmpty() ? c != 'N' : c != changes.back())
            changes += c;
    QString toldLetters;
    for (const Session::LineOwner owner : told)
        toldLetters += letters.value(owner);
    QCOMPARE(toldLetters, changes);
}

// A view of the session, connected before anything else, finds the event
// already in the journal at the exchange's message and at its end.
void TestSession::recordedBeforeAnyViewHears_data() {
    // One row for each way an exchange can end: completed, refused by its result, and broken off
    // because nothing answered.
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("result");
    QTest::newRow("success") << QByteArrayList{"!\r", "!00\r"} << RecordResult::Ok;
    QTest::newRow("result refused") << QByteArrayList{"!\r", "!01\r"} << RecordResult::Refused;
    QTest::newRow("no reply") << QByteArrayList{} << RecordResult::Failed;
}

void TestSession::recordedBeforeAnyViewHears() {
    QFETCH(QByteArrayList, replies);
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::Window, port);
    QStringList seen;
    // Joins the two lists of the page, so an event counts whether it is listed among the waiting
    // ones or among the others.
    const auto recorded = [&] {
        const RecordPage page = session.records().listAll(RecordFilter());
        return page.waiting + page.events;
    };
    const auto kept = [&] { return recorded().size(); };
    // Connected straight after construction and before load(). Qt calls slots in the order of
    // connection, so a recording hooked up any later than the constructor would come after this
    // view and show a count of 0.
    connect(&session, &Session::exchangeMessage, this,
            [&] { seen << QString("message %1").arg(kept()); });
    connect(&session, &Session::exchangeEnded, this,
            [&] { seen << QString("ended %1").arg(kept()); });
    session.setSettingsFileOverride(dir.filePath("order.INI"));
    session.load();
    for (const QByteArray &r : replies)
        port->replies.enqueue(r);
    QVERIFY(session.openPort());
    auto calibration = std::make_unique<CalibrateInput>(CalibrationPhase::Zero);
    // Set before the operation is moved into the session; afterwards the pointer here is empty.
    calibration->setApplied("0.0 mB");
    QVERIFY(session.begin(std::move(calibration)));
    runExchange(session);
    // The count is one at the message and still one at the end, so the end adds no second event
    // for the same exchange.
    QCOMPARE(seen, QStringList({"message 1", "ended 1"}));
    const QList<RecordEvent> events = recorded();
    QCOMPARE(events.size(), 1);
    QTEST(events.first().result, "result");
    QCOMPARE(events.first().details.value("applied").toString(), QString("0.0 mB"));
}

// The views hear an exchange from the session alone: its start once the
// line is taken, each command and reply, its end; in that order.
void TestSession::viewsHearTheExchangeFromTheSession() {
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::Window, port);
    session.setSettingsFileOverride(dir.filePath("views.INI"));
    session.load();
    QStringList heard;
    // Noting busy inside the slot shows that the line is already taken when the start is told. In
    // the same way, the slot for the end below finds it already released.
    connect(&session, &Session::exchangeStarted, this, [&](OperationKind kind) {
        heard << QString("started %1 busy %2").arg(kind).arg(session.busy());
    });
    connect(&session, &Session::commandSent, this,
            [&](const QString &text) { heard << "sent " + text; });
    connect(&session, &Session::replyAccepted, this,
            [&](const QString &text) { heard << "accepted " + text; });
    connect(&session, &Session::exchangeEnded, this, [&](const ExchangeResult &result) {
        heard << QString("ended %1 busy %2").arg(result.ok).arg(session.busy());
    });
    port->replies.enqueue("!\r");
    port->replies.enqueue("!00\r");
    QVERIFY(session.openPort());
    QVERIFY(session.begin(std::make_unique<CalibrateInput>(CalibrationPhase::Zero)));
    runExchange(session);
    // Each command is followed by its reply before the next is sent. The texts come without the
    // carriage return that the port's replies carry, and a bool prints as 1 or 0.
    QCOMPARE(heard, QStringList({QString("started %1 busy 1").arg(opInputZero), "sent $1",
                                 "accepted !", "sent $0", "accepted !00", "ended 1 busy 0"}));
}

// A stop request ends the exchange under way through the same end as any
// other: its event is kept, as failed, before the views hear of it.
void TestSession::interruptedExchangeIsRecordedFailed_data() {
    // With no tick the stop comes before any reply was taken; with one tick the acknowledgement is
    // in and the result is still to come. In the last row nothing was begun, and the stop must
    // leave no trace.
    QTest::addColumn<int>("ticks"); // replies taken before the stop
    QTest::addColumn<bool>("begun");
    QTest::newRow("first reply awaited") << 0 << true;
    QTest::newRow("result awaited") << 1 << true;
    QTest::newRow("nothing under way") << 0 << false;
}

void TestSession::interruptedExchangeIsRecordedFailed() {
    QFETCH(int, ticks);
    QFETCH(bool, begun);
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::CommandLine, port);
    session.setSettingsFileOverride(dir.filePath("stop.INI"));
    session.load();
    const auto recorded = [&] {
        const RecordPage page = session.records().listAll(RecordFilter());
        return page.waiting + page.events;
    };
    QList<ExchangeResult> told;
    // Filled in the slot for the end, so it holds the number of events kept at the moment a view
    // is told and not afterwards.
    QList<qsizetype> keptWhenTold;
    connect(&session, &Session::exchangeEnded, this, [&](const ExchangeResult &result) {
        told << result;
        keptWhenTold << recorded().size();
    });
    // One acknowledgement is enough, since no row takes more than one reply before the stop.
    port->replies.enqueue("!\r");
    if (begun) {
        QVERIFY(session.openPort());
        QVERIFY(session.begin(std::make_unique<CalibrateInput>(CalibrationPhase::Gain)));
    }
    for (int i = 0; i < ticks; ++i)
        session.engine().TimerTimer();
    // The text given here becomes the message of the event, as checked below.
    session.engine().interrupt("прервано");

    // These four hold in every row, also when nothing was under way: engine and timer at rest,
    // port closed, line free.
    QVERIFY(!session.engine().running());
    QVERIFY(!session.timer().enabled());
    QVERIFY(!port->connected());
    QCOMPARE(session.lineOwner(), Session::LineOwner::Nobody);
    const QList<RecordEvent> events = recorded();
    // Without an exchange there is no end to tell and nothing to record.
    if (!begun) {
        QVERIFY(told.isEmpty());
        QVERIFY(events.isEmpty());
        return;
    }
    QCOMPARE(told.size(), 1);
    // The flag tells a stop from other failures among the results; in the record the event is
    // simply failed.
    QVERIFY(told.first().interrupted);
    QVERIFY(!told.first().ok);
    QCOMPARE(keptWhenTold, QList<qsizetype>({1}));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().kind, RecordKind::CalibrateInput);
    QCOMPARE(events.first().result, RecordResult::Failed);
    QCOMPARE(events.first().message, QString("прервано"));
    // A late reply changes nothing.
    session.engine().TimerTimer();
    QCOMPARE(told.size(), 1);
    QCOMPARE(recorded().size(), 1);
}

void TestSession::serialNumberBelongsToItsPort_data() {
    // Steps: "field N" the port field set to N (nothing sent); "give S" a
    // serial number given for the port in the field, as the window's item
    // and the check's header give it ("-": cleared); "read" an exchange from
    // the main window (its port is the field's); "check S" the read a check
    // starts with, its header saying S; "start S" the check started, its
    // serial number kept for its port; "reset" an exchange of the
    // calibration window, on the port in use whatever the field says.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events"); // port and serial of each event
    QTest::addColumn<QString>("note");       // for the port in the field, at the end
    // Without a Port setting the session starts on COM1. The serial number given there does not
    // move along when the field changes to COM2.
    QTest::newRow("given on COM1, COM2's read carries none")
            << QStringList{"give A-2417", "read", "field 2", "read"}
            << QStringList{"COM1 A-2417", "COM2 -"} << "Заводской номер: не задан (COM2)";
    // The number is given while COM1 is still the port in use; it waits for COM2 and appears with
    // the first read there.
    QTest::newRow("given for COM2 before its first exchange, kept for it")
            << QStringList{"give A-2417", "read", "field 2", "give B-0932", "read"}
            << QStringList{"COM1 A-2417", "COM2 B-0932"} << "Заводской номер: B-0932 (COM2)";
    QTest::newRow("given for COM2 leaves COM1's")
            << QStringList{"give A-2417", "field 2", "give B-0932", "field 1", "read"}
            << QStringList{"COM1 A-2417"} << "Заводской номер: A-2417 (COM1)";
    // The numbers of both ports are remembered side by side, so going back and forth needs no
    // number to be given again.
    QTest::newRow("back to COM1 brings its serial back")
            << QStringList{"give A-2417", "read", "field 2", "give B-0932", "read", "field 1",
                           "read", "field 2", "read"}
            << QStringList{"COM1 A-2417", "COM2 B-0932", "COM1 A-2417", "COM2 B-0932"}
            << "Заводской номер: B-0932 (COM2)";
    // Setting the field does not switch the port: that happens only with a read or a check. The
    // reset therefore still runs on COM1 and carries its number, while the note already speaks of
    // COM2.
    QTest::newRow("calibration on the port in use, not the field's")
            << QStringList{"give A-2417", "read", "field 2", "give B-0932", "reset"}
            << QStringList{"COM1 A-2417", "COM1 A-2417"} << "Заводской номер: B-0932 (COM2)";
    QTest::newRow("cleared")
            << QStringList{"give A-2417", "give -", "read"} << QStringList{"COM1 -"}
            << "Заводской номер: не задан (COM1)";
    // The header's number marks the check's own read at once, and "start" then keeps it for COM2,
    // where the last read finds it. COM1 keeps its own number meanwhile.
    QTest::newRow("check's header for its port")
            << QStringList{"give A-2417", "read", "field 2", "check C-77", "start C-77",
                           "field 1", "read", "field 2", "read"}
            << QStringList{"COM1 A-2417", "COM2 C-77", "COM1 A-2417", "COM2 C-77"}
            << "Заводской номер: C-77 (COM2)";
    // "7 7" has a blank inside and is not taken, so COM2's own number is used. "C-1" is valid and
    // goes on its event, but no "start" follows, so COM1 has no number at the end.
    QTest::newRow("check's header with no valid number: its port's")
            << QStringList{"field 2", "give B-0932", "check 7 7", "field 1", "check C-1"}
            << QStringList{"COM2 B-0932", "COM1 C-1"} << "Заводской номер: не задан (COM1)";
}

// A serial number is for the port it was given for, whichever port was in
// use then; each event carries its own port's, or none.
void TestSession::serialNumberBelongsToItsPort() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QString, note);
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::Window, port);
    session.setSettingsFileOverride(dir.filePath("serial.INI"));
    session.load();
    QStringList recorded;
    // Shortens each event to the port's name without its device, and the serial number or "-", the
    // form used in the rows.
    connect(&session.records(), &Records::recorded, this, [&](const RecordEvent &e) {
        recorded << e.port.section(' ', 0, 0) + ' ' + (e.serial.isEmpty() ? "-" : e.serial);
    });
    // The operation is begun through a callable because the steps begin it in different ways, and
    // it must happen after the replies are queued and the port is open.
    auto run = [&](const QByteArrayList &replies, auto begin) {
        for (const QByteArray &r : replies)
            port->replies.enqueue(r);
        QVERIFY(session.openPort());
        QVERIFY(begin());
        runExchange(session);
    };
    const QByteArrayList readReplies{"!00\r",     "!1.5\r",   "!0.5\r", "!1\r",
                                     "!-100.0\r", "!900.0\r", "!1\r"};
    for (const QString &step : steps) {
        // The first word is the verb and all the rest the value, blanks included, so "check 7 7"
        // keeps "7 7" whole.
        const QString verb = step.section(' ', 0, 0);
        QString value = step.section(' ', 1);
        if (value == "-")
            value.clear();
        // An exchange from the main window selects the field's port first.
        auto selectChosen = [&] {
            QCOMPARE(session.selectPort(*comPortNumber(session.chosenPort())), std::nullopt);
        };
        if (verb == "field") {
            session.choosePort(value.toInt());
        } else if (verb == "give") {
            // Names the port from the field, which need not be the one in use. The form without a
            // port, used by "start", is for the port in use, which the check before it has just
            // selected.
            session.setSerialNumber(session.chosenPort(), value);
        } else if (verb == "read") {
            selectChosen();
            run(readReplies, [&] { return session.begin(std::make_unique<ReadConfiguration>()); });
        } else if (verb == "check") {
            selectChosen();
            run(readReplies, [&] {
                return session.beginCheckRead(std::make_unique<ReadConfiguration>(), value,
                                              "Петров");
            });
        } else if (verb == "start") {
            session.setSerialNumber(value);
        } else if (verb == "reset") {
            // No port is selected first, so the exchange runs on whichever port the last read or
            // check chose.
            run({"!\r", "!00\r"},
                [&] { return session.begin(std::make_unique<FactoryReset>()); });
        } else {
            // A misspelt step fails the row instead of being passed over.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(recorded, events);
    QCOMPARE(session.serialNumberNote(session.chosenPort()), note);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
