// The engine and the operations with no window: a scripted port, the
// ticks run by hand.
#include "device/operations.h"
#include "fakeserialport.h"
#include "platform/timer.h"

#include <QTest>

namespace {

// An engine over a scripted port that records what it reports.
struct Bench {
    // Connects every signal before anything can run, so that events holds the whole exchange in
    // order as plain text and one comparison can check both content and sequence. The lambdas
    // capture this, so a Bench has to stay where it was built.
    Bench() : port(new FakeSerialPort), engine(port, new Timer) {
        // Fixed to the point, so that replies such as "!23.5" are read alike whatever the system's
        // locale.
        engine.setDecimalSeparator(QLatin1Char('.'));
        QObject::connect(&engine, &TransactionEngine::started, [this] { events << "started"; });
        QObject::connect(&engine, &TransactionEngine::commandSent,
                         [this](const QString &text) { events << "sent " + text; });
        // Latin-1 maps each byte to one character, so control characters of a reply survive into
        // events.
        QObject::connect(&engine, &TransactionEngine::replyReceived,
                         [this](const QByteArray &bytes) {
                             events << "received " + QString::fromLatin1(bytes);
                         });
        QObject::connect(&engine, &TransactionEngine::replyAccepted,
                         [this](const QString &text) { events << "accepted " + text; });
        QObject::connect(&engine, &TransactionEngine::message,
                         [this](const QString &text, MessageKind kind) {
                             events << (kind == MessageKind::Failure ? "failure " : "result ") +
                                               text;
                         });
        QObject::connect(&engine, &TransactionEngine::ended, [this](const ExchangeResult &r) {
            events << "ended";
            result = r;
        });
    }

    // Replies are used up in order, one for each command. When the queue is empty the transducer
    // is silent, which is how the tests make a lost link.
    void reply(std::initializer_list<QByteArray> bytes) {
        for (const QByteArray &b : bytes)
            port->replies.enqueue(b);
    }
    // Opens the port, begins, and runs the ticks until the exchange stops.
    void run(std::unique_ptr<Operation> operation) {
        // The port must be open before begin(), which sends the first command at once. A failed
        // QVERIFY returns from run() only, and the calling test goes on to its own checks.
        QVERIFY(engine.openPort());
        QVERIFY(engine.begin(std::move(operation)));
        // The guard stops a loop that would otherwise hang the test if the engine kept its timer
        // on; the checks after it then fail.
        for (int guard = 0; engine.timer().enabled() && guard < 50; ++guard)
            engine.TimerTimer();
        // However an exchange ends, the engine must be idle and the port closed, unless a test
        // drives the ticks itself.
        QVERIFY(!engine.running());
        QVERIFY(!port->connected());
    }

    // Declared before engine because members are initialised in this order and the engine is built
    // from the pointer.
    FakeSerialPort *port;
    TransactionEngine engine;
    QStringList events;
    ExchangeResult result;
};

// Answers the output calibration's readings from a list.
struct Readings : OutputReadings {
    // With the answers used up it returns the default, as a user does who accepts the suggestion.
    // Each question is recorded as "point:default".
    QString reading(int point, const QString &defaultText) override {
        asked << QStringLiteral("%1:%2").arg(point).arg(defaultText);
        return answers.isEmpty() ? defaultText : answers.takeFirst();
    }
    QStringList answers;
    QStringList asked;
};

} // namespace

// Most tests queue replies on a Bench, run one operation and look at three things: the commands
// that went out, the result, and what the operation holds afterwards. Benches are local to a test,
// so nothing carries over between rows.
class TestOperations : public QObject {
    Q_OBJECT
private slots:
    void anExchangeAsItIsReported();
    void oneOperationAtATime();
    void repliesThatAreNoNumbers_data();
    void repliesThatAreNoNumbers();
    void readKeepsTheBaseWhereTheTransducerTellsNothing_data();
    void readKeepsTheBaseWhereTheTransducerTellsNothing();
    void codesOutsideTheirDigits_data();
    void codesOutsideTheirDigits();
    void repliesAsTheCommandLineWordsThem_data();
    void repliesAsTheCommandLineWordsThem();
    void writesOnTwoPortsKeepTheirOwnParameters();
    void writeStoppedShort_data();
    void writeStoppedShort();
    void resetStoppedShort_data();
    void resetStoppedShort();
    void outputCalibration_data();
    void outputCalibration();
    void asWritten();
};

// Pins the order of the signals: raw bytes first, then the accepted text, then the next command. A
// refusal is received but not accepted, and its message comes before ended, so a listener to ended
// already has the message.
void TestOperations::anExchangeAsItIsReported() {
    Bench b;
    b.reply({"!0A\r", "?\r"});
    b.run(std::make_unique<ReadConfiguration>());
    QCOMPARE(b.events,
             QStringList({"started", "sent $8", "received !0A\r", "accepted !0A", "sent #8",
                          "received ?\r", "failure Прибор не понял команду!", "ended"}));
    QVERIFY(!b.result.ok);
    QCOMPARE(b.result.message, QString("Прибор не понял команду!"));
    QCOMPARE(b.result.operation, opReadConfig);

    // A silent transducer: nothing received, the no-link message.
    b.events.clear();
    // The second exchange on the same bench shows that the engine can be opened again after a
    // failure.
    b.run(std::make_unique<ReadTemperature>());
    QCOMPARE(b.events,
             QStringList({"started", "sent #0", "failure Нет связи с прибором!", "ended"}));
}

// No tick is run here: begin() alone has sent #0 and the operation stays current. The refused
// calls must leave no trace, so the port was opened once, one command went out and the operation
// is still the first.
void TestOperations::oneOperationAtATime() {
    Bench b;
    QVERIFY(b.engine.openPort());
    QVERIFY(b.engine.begin(std::make_unique<ReadTemperature>()));
    QVERIFY(!b.engine.openPort());
    QVERIFY(!b.engine.begin(std::make_unique<FactoryReset>()));
    QCOMPARE(b.port->opens, 1);
    QCOMPARE(b.port->commands(), QStringList{"#0"});
    QCOMPARE(b.engine.operation(), opReadTemperature);

    // Refused to connect: the message, and the port closed.
    Bench refused;
    // A port that cannot be opened is reported by openPort() itself. Neither started nor ended is
    // signalled, since no exchange began.
    refused.port->refuseConnection = true;
    QVERIFY(!refused.engine.openPort());
    QCOMPARE(refused.events, QStringList{"failure Неверно задан номер СОM-порта"});
}

// The sent column counts the commands that went out, including the one whose reply was bad, and so
// shows that the read stops right there.
void TestOperations::repliesThatAreNoNumbers_data() {
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("sent");
    // Control characters of the reply are shown escaped, as the log shows them.
    QTest::newRow("CR before the LF")
            << QByteArrayList{"!0A\r", "!1.5\r\n"} << R"(«1.5\r» — недопустимое число)" << 2;
    // 1e307 is a valid double, but as a percentage it would be 1e309, beyond the largest double of
    // about 1.8e308. The result of the conversion has to be checked too, not only the text, and
    // the message still quotes the text received.
    QTest::newRow("break level infinite once in percent")
            << QByteArrayList{"!0A\r", "!1\r", "!1e307\r"} << "«1e307» — недопустимое число" << 3;
    QTest::newRow("range code with a control character")
            << QByteArrayList{"!2\x01\r"} << R"(«2\x01» — недопустимое целое число)" << 1;
}

void TestOperations::repliesThatAreNoNumbers() {
    QFETCH(QByteArrayList, replies);
    QFETCH(int, sent);
    Bench b;
    for (const QByteArray &r : replies)
        b.port->replies.enqueue(r);
    auto read = std::make_unique<ReadConfiguration>();
    // The operation is moved into the engine next, so a plain pointer is kept to look at it after
    // the run. It stays usable only while the bench's engine holds the operation.
    const ReadConfiguration *operation = read.get();
    b.run(std::move(read));
    QVERIFY(!b.result.ok);
    QTEST(b.result.message, "message");
    QCOMPARE(b.port->commands().size(), sent);
    // The break level is never read in these rows: the base's stays.
    QCOMPARE(operation->configuration().breakLevel, Configuration().breakLevel);
}

// The mode and output columns are what the transducer replies; the others are what the
// configuration must hold after the read. The base differs from most of the replies, so a kept
// value can be told from one that was read.
void TestOperations::readKeepsTheBaseWhereTheTransducerTellsNothing_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("compensation");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("outputType");
    // The base has compensation on with the external sensor, output 1.
    QTest::newRow("off keeps the sensor")
            << QByteArray("0") << true << false << 1 << QByteArray("0") << 0;
    // Mode 1 is compensation on with the internal sensor, so the base's external sensor is
    // replaced.
    QTest::newRow("internal") << QByteArray("1") << true << true << 0 << QByteArray("2") << 2;
    QTest::newRow("3 tells nothing; output 3 is the last")
            << QByteArray("3") << false << true << 1 << QByteArray("3") << 2;
}

void TestOperations::readKeepsTheBaseWhereTheTransducerTellsNothing() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, output);
    Configuration base;
    base.compensation = true;
    base.sensor = ColdJunctionSensor::External;
    base.outputType = 1;
    Bench b;
    // The seven replies in the order of the questions: range code, correction, break level,
    // compensation mode, minimum, maximum, output. The rows vary the fourth and the last.
    b.reply({"!12\r", "!-1.5\r", "!0.25\r", "!" + mode + "\r", "!550.5\r", "!1700\r",
             "!" + output + "\r"});
    // The base supplies the values the transducer leaves untold.
    auto read = std::make_unique<ReadConfiguration>(base);
    ReadConfiguration *operation = read.get();
    QList<int> modes;
    connect(operation, &ReadConfiguration::compensationRead, this, [&modes](int m) { modes << m; });
    b.run(std::move(read));
    QVERIFY(b.result.ok);

    const Configuration c = operation->configuration();
    // The range code is read as hexadecimal digits, so "12" is 18.
    QCOMPARE(c.rangeCode, 0x12);
    QCOMPARE(c.coldJunctionCorrection, -1.5);
    // The transducer sends the break level as a fraction and the configuration holds it in
    // percent: 0.25 becomes 25.
    QCOMPARE(c.breakLevel, 25.0);
    QCOMPARE(c.workingMin, 550.5);
    QCOMPARE(c.workingMax, 1700.0);
    QTEST(operation->compensationReported(), "reported");
    QTEST(c.compensation, "compensation");
    QTEST(int(c.sensor), "sensor");
    QTEST(c.outputType, "outputType");
    // The signal is sent only for a mode that tells something, so with mode 3 a listener hears
    // nothing.
    QCOMPARE(modes.size(), operation->compensationReported() ? 1 : 0);
}

// The sent column tells where the read stopped: ~C is the fourth command and #K the seventh. A bad
// code ends the read at its own command.
void TestOperations::codesOutsideTheirDigits_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("sent");
    // Garbled codes that used to read as values by the low bits of their
    // first character.
    for (const char *mode : {"4", "x", "01", "", "5", "9", "A", "-1"})
        QTest::addRow("~C !%s", mode) << QByteArray(mode) << QByteArray("0") << 4;
    // The test adds its own CR, so the reply ends in two. One character is taken off as the line
    // end, and the other stays behind the digit and spoils the code.
    QTest::newRow("~C !1 CR LF") << QByteArray("1\r") << QByteArray("0") << 4;
    // The code must be one digit and nothing else: "2 " is refused for its trailing space, and
    // "255" is not cut to fit.
    for (const char *output : {"255", "9", "-1", "1.5", "", "x", "2 "})
        QTest::addRow("#K !%s", output) << QByteArray("1") << QByteArray(output) << 7;
}

void TestOperations::codesOutsideTheirDigits() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, output);
    Configuration base;
    base.compensation = true;
    base.sensor = ColdJunctionSensor::External;
    base.outputType = 1;
    Bench b;
    b.reply({"!12\r", "!-1.5\r", "!0.25\r", "!" + mode + "\r", "!550.5\r", "!1700\r",
             "!" + output + "\r"});
    auto read = std::make_unique<ReadConfiguration>(base);
    ReadConfiguration *operation = read.get();
    int outputs = 0;
    // Counts the signals: a refused output code must not reach a listener either.
    connect(operation, &ReadConfiguration::outputTypeRead, this, [&outputs] { ++outputs; });
    b.run(std::move(read));
    QVERIFY(!b.result.ok);
    QCOMPARE(b.result.message, Messages::NotUnderstood);
    QTEST(int(b.port->commands().size()), "sent");
    const Configuration c = operation->configuration();
    // Holds for both kinds of rows. Those that stop at ~C do not get as far as the output, and
    // those that fail at #K must leave the base's value.
    QCOMPARE(c.outputType, 1);
    QCOMPARE(outputs, 0);
    // Only for the rows that stopped at ~C. In the others mode 1 was accepted before the failure,
    // so the sensor is no longer the base's.
    if (b.port->commands().size() == 4) {
        QVERIFY(!operation->compensationReported());
        QVERIFY(c.compensation);
        QCOMPARE(c.sensor, ColdJunctionSensor::External);
    }
}

void TestOperations::repliesAsTheCommandLineWordsThem_data() {
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QString>("window");      // the result's message; empty: the read succeeds
    QTest::addColumn<QString>("commandLine"); // the same replies under the command line's rules
    // Replies that carry a read up to the command under test: three bring it to ~C, and the longer
    // list's six bring it to #K.
    const QByteArrayList upToC = {"!12\r", "!-1.5\r", "!0.25\r"};
    const QByteArrayList upToK = upToC + QByteArrayList{"!1\r", "!550.5\r", "!1700\r"};
    const QString notUnderstood = Messages::NotUnderstood;
    // The window keeps a code of 3 as its texts make of it; the command line
    // takes it for no value.
    QTest::newRow("~C !3") << upToC + QByteArrayList{"!3\r", "!550.5\r", "!1700\r", "!0\r"} << ""
                           << "ответ на «~C»: «!3» - нет такого режима компенсации";
    QTest::newRow("#K !3") << upToK + QByteArrayList{"!3\r"} << ""
                           << "ответ на «#K»: «!3» - нет такого типа выхода";
    QTest::newRow("#K !7") << upToK + QByteArrayList{"!7\r"} << notUnderstood
                           << "ответ на «#K»: «!7» - нет такого типа выхода";
    QTest::newRow("~C !A") << upToC + QByteArrayList{"!A\r"} << notUnderstood
                           << "ответ на «~C»: «!A» - нет такого режима компенсации";
    QTest::newRow("refused") << QByteArrayList{"!12\r", "?\r"} << notUnderstood
                             << "ответ на «#8»: «?» - не начинается с «!»";
    QTest::newRow("no line end") << QByteArrayList{"!12"} << notUnderstood
                                 << "ответ на «$8»: «!12» - без конца строки";
    // The length is given because of the NUL. All three octal digits are written so that the 2
    // after them is a character of its own: the bytes are !, 1, NUL, 2 and CR.
    QTest::newRow("NUL inside") << QByteArrayList{QByteArray("!1\0002\r", 5)} << notUnderstood
                                << R"(ответ на «$8»: «!1\x002» - с нулевым байтом)";
    // The reply has 42 bytes. The message quotes the first 31 of them, the exclamation mark and
    // thirty ones.
    QTest::newRow("longer than a reply")
            << QByteArrayList{"!" + QByteArray(40, '1') + "\r"} << notUnderstood
            << "ответ на «$8»: «!" + QString(30, '1') + "» - длиннее 31 байт";
    // The window quotes the value without its leading "!", the command line quotes the reply as it
    // came.
    QTest::newRow("no number") << QByteArrayList{"!12\r", "!x?#garbage\r"}
                               << "«x?#garbage» — недопустимое число"
                               << "ответ на «#8»: «!x?#garbage» - недопустимое число";
    // FF is a proper hexadecimal number, so the failure comes from looking it up and the window
    // says so in its own words.
    QTest::newRow("range code beyond the table")
            << QByteArrayList{"!FF\r"}
            << "Прибор сообщил код диапазона FF (255), которого нет в справочнике датчиков."
            << "ответ на «$8»: «!FF» - нет такого кода диапазона";
    // With no reply there is nothing to quote, so both sets of rules give the same message.
    QTest::newRow("no reply") << QByteArrayList{"!12\r"} << Messages::NoLink << Messages::NoLink;
}

// Under the command line's rules a failure names the command and what was
// wrong with its reply, in the result and the message alike.
void TestOperations::repliesAsTheCommandLineWordsThem() {
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, window);
    QFETCH(QString, commandLine);
    // The same replies go through a fresh bench for each set of rules, so the wording and the
    // strictness are the only things that differ.
    for (const ReplyRules rules : {ReplyRules::Window, ReplyRules::CommandLine}) {
        Bench b;
        b.engine.setReplyRules(rules);
        for (const QByteArray &r : replies)
            b.port->replies.enqueue(r);
        b.run(std::make_unique<ReadConfiguration>());
        const QString message = rules == ReplyRules::Window ? window : commandLine;
        // An empty expected message also means success, so one column covers both checks.
        QCOMPARE(b.result.ok, message.isEmpty());
        QCOMPARE(b.result.message, message);
        // The last event is ended, so the failure stands just before it.
        if (!message.isEmpty())
            QCOMPARE(b.events.at(b.events.size() - 2), "failure " + message);
    }
}

// Each run formats its own commands: two units written at once never send
// each other's parameters, and the shared command table is left alone.
void TestOperations::writesOnTwoPortsKeepTheirOwnParameters() {
    // The two configurations differ in the code, both limits, compensation and output, so a
    // parameter that strayed from one unit to the other would change a command.
    Configuration first;
    first.rangeCode = 0x12;
    first.workingMin = 500;
    first.workingMax = 1750;
    Configuration second;
    second.rangeCode = 0x28;
    second.workingMin = 0;
    second.workingMax = 1300;
    second.compensation = true;
    second.outputType = 2;

    Bench a, b;
    // A write sends seven commands, and each is acknowledged by a bare "!".
    for (int i = 0; i < 7; ++i) {
        a.reply({"!\r"});
        b.reply({"!\r"});
    }
    QVERIFY(a.engine.openPort() && b.engine.openPort());
    a.engine.begin(std::make_unique<WriteConfiguration>(first, QLatin1Char('.')));
    b.engine.begin(std::make_unique<WriteConfiguration>(second, QLatin1Char('.')));
    // The ticks alternate, so both writes are under way at the same time and any text they shared
    // would be overwritten between commands.
    while (a.engine.running() || b.engine.running()) {
        if (a.engine.running())
            a.engine.TimerTimer();
        if (b.engine.running())
            b.engine.TimerTimer();
    }
    // The code goes out in hexadecimal, 0x12 as "$712". The break level goes out as a fraction,
    // the default being "$G1.0". A minimum is padded to three whole digits, as the other unit's
    // "$L000.0" shows.
    QCOMPARE(a.port->commands(),
             QStringList({"~0", "$90.0", "$G1.0", "$712", "$L500.0", "$N1750.0", "$K0"}));
    QCOMPARE(b.port->commands(),
             QStringList({"~1", "$90.0", "$G1.0", "$728", "$L000.0", "$N1300.0", "$K2"}));
    // The table entry must still be the bare command, with no code from either run added to it.
    QCOMPARE(Komanda16[kWriteRange].text, QString("$7"));
    QVERIFY(a.result.ok && b.result.ok);
}

// Fewer replies than seven mean silence from that point on. The acknowledged column counts the
// commands the transducer confirmed before the write ended.
void TestOperations::writeStoppedShort_data() {
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("acknowledged");
    QTest::newRow("silent at once") << QByteArrayList{} << 0;
    // The fourth command is $7, so three were confirmed before the refusal.
    QTest::newRow("range refused") << QByteArrayList{"!\r", "!\r", "!\r", "?\r"} << 3;
    QTest::newRow("silent at the output") << QByteArrayList(6, "!\r") << 6;
    QTest::newRow("all seven") << QByteArrayList(7, "!\r") << 7;
}

// What a write that stopped short tells about what the transducer holds.
void TestOperations::writeStoppedShort() {
    QFETCH(QByteArrayList, replies);
    QFETCH(int, acknowledged);
    Bench b;
    for (const QByteArray &reply : replies)
        b.reply({reply});
    auto operation = std::make_unique<WriteConfiguration>(Configuration(), QLatin1Char('.'));
    WriteConfiguration *write = operation.get();
    b.run(std::move(operation));
    QCOMPARE(write->acknowledged(), acknowledged);
    QCOMPARE(b.result.ok, acknowledged == 7);
    // The keys name the commands in the order they went out.
    const QList<std::pair<QString, QString>> keyOfCommand{
            {"~", "compensation"}, {"$9", "coldJunctionCorrection"},
            {"$G", "breakLevel"},  {"$7", "rangeCode"},
            {"$L", "workingMin"},  {"$N", "workingMax"},
            {"$K", "output"}};
    // The keys run parallel to the commands, so the acknowledged count is also the index of the
    // first parameter not confirmed: 3 gives "rangeCode".
    const QStringList keys = WriteConfiguration::parameterKeys();
    const QStringList sent = b.port->commands();
    // One more than was acknowledged, since the command that failed had gone out too, but not more
    // than seven. This also shows that the write does not go on past a failure.
    QCOMPARE(sent.size(), qMin(acknowledged + 1, 7));
    QCOMPARE(keys.size(), keyOfCommand.size());
    for (int i = 0; i < sent.size(); ++i) {
        QVERIFY(sent.at(i).startsWith(keyOfCommand.at(i).first));
        QCOMPARE(keys.at(i), keyOfCommand.at(i).second);
    }
}

// A reset is two commands, $F to do it and $0 to ask how it went. The null string stands for no
// code received, which differs from a code that reports trouble.
void TestOperations::resetStoppedShort_data() {
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("commandAcknowledged");
    QTest::addColumn<QString>("resultCode"); // null: none came
    QTest::newRow("$F refused") << QByteArrayList{"?\r"} << false << QString();
    QTest::newRow("$F silent") << QByteArrayList{} << false << QString();
    QTest::newRow("$0 silent") << QByteArrayList{"!\r"} << true << QString();
    QTest::newRow("$0 says 01") << QByteArrayList{"!\r", "!01\r"} << true << "01";
    QTest::newRow("done") << QByteArrayList{"!\r", "!00\r"} << true << "00";
}

void TestOperations::resetStoppedShort() {
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, commandAcknowledged);
    QFETCH(QString, resultCode);
    Bench b;
    for (const QByteArray &reply : replies)
        b.reply({reply});
    auto operation = std::make_unique<FactoryReset>();
    FactoryReset *reset = operation.get();
    b.run(std::move(operation));
    QCOMPARE(reset->commandAcknowledged(), commandAcknowledged);
    // value_or() alone would not tell an absent code from an empty one, so presence is checked
    // separately.
    QCOMPARE(reset->resultCode().has_value(), !resultCode.isNull());
    QCOMPARE(reset->resultCode().value_or(QString()), resultCode);
    // Set only when $0 brought a code other than success. A refusal of $F or silence is a failure
    // of the exchange and leaves it false.
    QCOMPARE(b.result.resultRefused, resultCode == "01");
}

// The commands column shows the whole course: two points are set with $A and a reading is taken
// after each, then $C and $D carry the gain and offset worked out, and $B closes the calibration.
void TestOperations::outputCalibration_data() {
    QTest::addColumn<int>("outputType");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lastMessage");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("closed");

    // One acknowledgement for each of the five commands. In the first row the points are 0CD = 205
    // and CCD = 3277, which are 3072 apart. Readings of 0.3 and 4.1 on a scale of 5 give 3072 * 5
    // / 3.8 = 4042.11, and 205 - 4042.11 * 0.3 / 5 is about -37.5, sent as -37.
    const QByteArrayList acks(5, "!\r");
    QTest::newRow("0 - 5 mA, negative offset")
            << 1 << QStringList{"0.3", "4.1"} << acks
            << QStringList{"$A0CD", "$ACCD", "$C4.04211E+03", "$D-37", "$B"}
            << "Калибровка завершена успешно!" << true << true;
    // The default readings are the nominal ones, so the gain stays at 3277 - 205 = 3072 and the
    // offset at 205.
    QTest::newRow("declined readings give the defaults")
            << 2 << QStringList{} << acks
            << QStringList{"$A0CD", "$ACCD", "$C3.07200E+03", "$D205", "$B"}
            << "Калибровка завершена успешно!" << true << true;
    // The first reading already fails, so the second point is not set, but $B is still sent and
    // the calibration counts as closed. The second acknowledgement is for that $B.
    QTest::newRow("a reading that is no number closes with $B")
            << 0 << QStringList{"x"} << QByteArrayList{"!\r", "!\r"} << QStringList{"$A0CD", "$B"}
            << "Калибровка не завершена!" << false << true;
    // With the link gone no $B is sent, so closed must not be signalled: the transducer is still
    // in calibration.
    QTest::newRow("silence leaves the calibration open")
            << 0 << QStringList{} << QByteArrayList{"!\r"} << QStringList{"$A0CD", "$ACCD"}
            << "Нет связи с прибором!" << false << false;
}

// The window's input dialogs stand behind an interface any caller answers.
void TestOperations::outputCalibration() {
    QFETCH(int, outputType);
    QFETCH(QStringList, answers);
    QFETCH(QByteArrayList, replies);
    Bench b;
    for (const QByteArray &r : replies)
        b.port->replies.enqueue(r);
    // Handed over by reference, so it has to live until the run is over; the questions are read
    // from it afterwards.
    Readings readings;
    readings.answers = answers;
    auto calibration = std::make_unique<CalibrateOutput>(outputType, readings);
    bool closed = false;
    // Connected before the operation is moved into the engine.
    connect(calibration.get(), &CalibrateOutput::closed, this, [&closed] { closed = true; });
    b.run(std::move(calibration));
    QTEST(b.port->commands(), "commands");
    QTEST(b.result.message, "lastMessage");
    QTEST(b.result.ok, "ok");
    QTEST(closed, "closed");
    // The first question is for point 0 with a default of 0. value() gives an empty string if
    // nothing was asked, so the comparison fails cleanly.
    QCOMPARE(readings.asked.value(0), QString("0:0"));
}

// Applies the rounding that the commands impose, so that a configuration can be compared with what
// the transducer was really sent.
void TestOperations::asWritten() {
    Configuration c;
    c.breakLevel = 25; // goes out as 0.3
    c.coldJunctionCorrection = 1.2345;
    c.workingMin = 7.25;
    // The leading :: reaches the free function, which the slot of the same name hides.
    const Configuration written = ::asWritten(c);
    // 25 percent is the fraction 0.25, sent with one decimal as 0.3, which is 30 percent again.
    // The correction keeps three decimals, and the minimum passes unchanged.
    QCOMPARE(written.breakLevel, 30.0);
    QCOMPARE(written.coldJunctionCorrection, 1.235);
    QCOMPARE(written.workingMin, 7.25);
}

QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
