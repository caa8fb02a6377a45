/*
 * Runs the simulator as a separate process and checks the exact bytes it answers over its
 * pseudo-terminal. SimSession starts the program with a log file, takes the port's path from the
 * first line of its standard output, opens that port raw and then carries the exchanges, while the
 * tests compare. A session must be started before anything is sent, and it holds one descriptor,
 * so a port is closed before another is opened. Every test row gets a new process, so stored
 * values do not carry over. The option checks start the program directly, since they expect it to
 * exit by itself.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The simulator on its pty, reached the way a serial port is: open, raw, read, write.
class SimSession {
public:
    // The port is closed and the process ended here, before the members go, so the temporary
    // folder is not removed under a simulator that is still writing its log. A test that has
    // already stopped the process skips the kill.
    ~SimSession() {
        closePort();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Succeeds only once the port is open and raw. The log options go first and the test's own
    // follow, so each session has a log for logged() to read.
    bool start(const QStringList &args) {
        m_logPath = m_dir.filePath("wire.log");
        m_process.start(VILAN8_SIM_PATH, QStringList{"--log", m_logPath} + args);
        if (!m_process.waitForStarted(5000))
            return false;
        // Output can arrive in pieces, so this waits for a whole line; a part of one would give a
        // cut-off path. A simulator that exits without printing a line ends the wait with false.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(5000))
                return false;
        }
        // Trimming takes off the line break, which would otherwise become part of the file name to
        // open.
        m_slavePath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return openPort(m_slavePath);
    }

    // Overwrites m_fd, so an open port has to go through closePort() first. When only the terminal
    // settings fail, the result is false but the descriptor stays held and is closed later.
    bool openPort(const QString &path) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK
        // keeps a read or write from hanging the test.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        // Without raw mode the terminal layer could turn a reply's "\r" into "\n", hold bytes back
        // until a line ends, or echo them, and comparing exact bytes would mean nothing.
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        return ::tcsetattr(m_fd, TCSANOW, &raw) == 0;
    }

    // May be called twice: the descriptor is set to -1, so the destructor does not close a number
    // that has since been given to something else.
    void closePort() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Input not yet read is dropped first, so late bytes of the previous exchange are not taken
    // for the answer to this one.
    void send(const QByteArray &bytes) {
        ::tcflush(m_fd, TCIFLUSH);
        // A short write fails here as well as an error. The macro returns from send() only, so the
        // failure is recorded while the calling test goes on.
        QCOMPARE(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }

    // Waits for `expected` bytes (or a quiet spell when nothing is expected),
    // then a little longer so that a reply that is too long shows up.
    QByteArray receive(qsizetype expected) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // The 3000 ms are a ceiling, as the loop ends once enough bytes are in. With nothing
        // expected, the full 300 ms are spent listening, and whatever arrives is returned so that
        // the comparison with an empty reply fails.
        const int limit = expected > 0 ? 3000 : 300;
        while (clock.elapsed() < limit && (expected == 0 || got.size() < expected))
            got += readFor(int(limit - clock.elapsed()));
        // This extra read is what makes the comparison exact: with "!0" expected from an
        // unterminated reply, a "\r" that came after all would be caught here.
        got += readFor(50);
        return got;
    }

    // Returns the quoted text of the log lines with this tag, in file order and with the log's
    // escapes left as written. A log that cannot be opened gives an empty list.
    QStringList logged(const QString &tag) const {
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The raw string has its own delimiter because the pattern contains )" itself, which would
        // end a plain one. The anchors make the greedy group run to the last quote of the line, so
        // escaped quotes inside the text are kept.
        const QRegularExpression line(
                QStringLiteral(R"re(^\d\d:\d\d:\d\d\.\d{3} %1 "(.*)"$)re").arg(tag));
        QStringList entries;
        for (const QByteArray &text : file.readAll().split('\n')) {
            const auto match = line.match(QString::fromLatin1(text));
            if (match.hasMatch())
                entries << match.captured(1);
        }
        return entries;
    }

    QProcess &process() { return m_process; }
    QString slavePath() const { return m_slavePath; }
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }

private:
    // Waits for the first bytes only and returns what is there, at most 256, so receive() has to
    // call it repeatedly. Timeout, error and end of file all come back as an empty array.
    QByteArray readFor(int ms) {
        pollfd pfd{m_fd, POLLIN, 0};
        // The time left can fall below zero between the loop's check and this call, and a negative
        // timeout would make poll wait forever.
        if (::poll(&pfd, 1, qMax(ms, 0)) <= 0)
            return {};
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

    // Declared before the process so that it is destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_logPath;
    QString m_slavePath;
    // -1 means no port is open.
    int m_fd = -1;
};

// Ends each command as "\r\n"; an empty string becomes a bare line end, which the unknown commands
// row uses.
QByteArrayList crlf(std::initializer_list<const char *> commands) {
    QByteArrayList lines;
    for (const char *command : commands)
        lines << QByteArray(command) + "\r\n";
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data.
class TestSim : public QObject {
    Q_OBJECT

private slots:
    // A row's two lists run in parallel: reply i answers send i, and within a row the simulator
    // keeps its state from one command to the next.
    void conversation_data();
    void conversation();
    void delayedReply_data();
    void delayedReply();
    void temperatureHasNoise();
    void temperatureFromInputFile();
    void logShowsBytesOnTheLine();
    void portSurvivesReopenAndExitIsClean();
    void stdinEndStopsOnlyWhenAsked_data();
    void stdinEndStopsOnlyWhenAsked();
    void badOptions_data();
    void badOptions();
};

// Each row runs against a fresh simulator: bytes sent, then the exact bytes
// expected back (empty: no reply at all).
void TestSim::conversation_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<QByteArrayList>("replies");

    const QStringList none;

    // Each item written, acknowledged, and read back in the reply format.
    QTest::newRow("range code") << none << crlf({"$71D", "$8"}) << QByteArrayList{"!\r", "!1D\r"};
    QTest::newRow("correction") << none << crlf({"$9-1.5", "#8"})
                                << QByteArrayList{"!\r", "!-1.5\r"};
    QTest::newRow("break level") << none << crlf({"$G0.25", "#9"})
                                 << QByteArrayList{"!\r", "!0.25\r"};
    QTest::newRow("compensation") << none << crlf({"~2", "~C"}) << QByteArrayList{"!\r", "!2\r"};
    // The value is read back as a number, not as the text sent: "-050.0" loses its leading zero,
    // while 300.125 in the next row keeps all three decimals.
    QTest::newRow("working minimum")
            << none << crlf({"$L-050.0", "$H"}) << QByteArrayList{"!\r", "!-50.0\r"};
    QTest::newRow("working maximum")
            << none << crlf({"$N300.125", "$M"}) << QByteArrayList{"!\r", "!300.125\r"};
    QTest::newRow("output type") << none << crlf({"$K2", "#K"}) << QByteArrayList{"!\r", "!2\r"};

    QTest::newRow("factory values") << none << crlf({"$8", "#8", "#9", "~C", "$H", "$M", "#K"})
                                    << QByteArrayList{"!00\r",     "!0.0\r",    "!1.0\r", "!1\r",
                                                      "!-200.0\r", "!1350.0\r", "!0\r"};
    // Four values are changed before $F and the reads after it must show the defaults of the row
    // above. It also shows that range code 28 is accepted, the last one before the refused 29.
    QTest::newRow("$F restores factory values")
            << none << crlf({"$728", "$G0.5", "~0", "$N7.25", "$F", "$8", "#9", "~C", "$M", "$0"})
            << QByteArrayList{"!\r",   "!\r",    "!\r",  "!\r",       "!\r",
                              "!00\r", "!1.0\r", "!1\r", "!1350.0\r", "!00\r"};

    // A refused write leaves the stored value alone.
    QTest::newRow("range code beyond 28")
            << none << crlf({"$729", "$8"}) << QByteArrayList{"?\r", "!00\r"};
    QTest::newRow("range code lower case")
            << none << crlf({"$71d", "$8"}) << QByteArrayList{"?\r", "!00\r"};
    QTest::newRow("range code three digits")
            << none << crlf({"$7010", "$8"}) << QByteArrayList{"?\r", "!00\r"};
    // The command is "$9" followed by its value, so this sends 9.001, just past the limit.
    QTest::newRow("correction beyond 9")
            << none << crlf({"$99.001", "#8"}) << QByteArrayList{"?\r", "!0.0\r"};
    QTest::newRow("correction with comma")
            << none << crlf({"$91,5", "#8"}) << QByteArrayList{"?\r", "!0.0\r"};
    QTest::newRow("break level in percent")
            << none << crlf({"$G100.0", "#9"}) << QByteArrayList{"?\r", "!1.0\r"};
    QTest::newRow("break level empty")
            << none << crlf({"$G", "#9"}) << QByteArrayList{"?\r", "!1.0\r"};
    QTest::newRow("compensation 3") << none << crlf({"~3", "~C"}) << QByteArrayList{"?\r", "!1\r"};
    QTest::newRow("minimum with exponent")
            << none << crlf({"$L-5E1", "$H"}) << QByteArrayList{"?\r", "!-200.0\r"};
    QTest::newRow("output type two digits")
            << none << crlf({"$K10", "#K"}) << QByteArrayList{"?\r", "!0\r"};

    // Together with the next row this fixes the spelling: capital hex digits after $A, five
    // decimals after $C (4.09600E+03 passes, 4.096E+03 does not), and a whole number without
    // leading zeros or "-0" after $D.
    QTest::newRow("output calibration commands")
            << none << crlf({"$A0CD", "$ACCD", "$C4.09600E+03", "$D-37", "$D0", "$B"})
            << QByteArrayList{"!\r", "!\r", "!\r", "!\r", "!\r", "!\r"};
    QTest::newRow("malformed output calibration commands")
            << none << crlf({"$A0cd", "$A1000", "$C4096", "$C4.096E+03", "$D007", "$D-0", "$D1.5"})
            << QByteArrayList{"?\r", "?\r", "?\r", "?\r", "?\r", "?\r", "?\r"};
    QTest::newRow("calibrations and result") << none << crlf({"$1", "$2", "$3", "$4", "$0"})
                                             << QByteArrayList{"!\r", "!\r", "!\r", "!\r", "!00\r"};
    QTest::newRow("--result0") << QStringList{"--result0", "01"} << crlf({"$1", "$0"})
                               << QByteArrayList{"!\r", "!01\r"};
    // A known command with something added is unknown too: "$80" is not "$8", and "~C1" is not
    // "~C". An empty line is answered with "?" rather than ignored.
    QTest::newRow("unknown commands") << none << crlf({"$80", "#Z", "", "~C1", "$F1"})
                                      << QByteArrayList{"?\r", "?\r", "?\r", "?\r", "?\r"};
    // The first send holds every byte value with "\n" only at its end, and the single "?" shows
    // that the "\r" inside does not end a command. The 300 letters get no answer at all, so the
    // second send yields only the reply to "$8".
    QTest::newRow("junk, then an overlong line, then a command")
            << none
            << QByteArrayList{[] {
                                  QByteArray all;
                                  for (int c = 0; c < 256; ++c) {
                                      if (c != '\n')
                                          all += char(c);
                                  }
                                  return all + '\n';
                              }(),
                              QByteArray(300, 'x') + "\n$8\r\n"}
            << QByteArrayList{"?\r", "!00\r"};

    QTest::newRow("--line-end lf") << QStringList{"--line-end", "lf"} << crlf({"$8", "$X"})
                                   << QByteArrayList{"!00\n", "?\n"};
    QTest::newRow("--line-end crlf") << QStringList{"--line-end", "crlf"} << crlf({"$8", "$X"})
                                     << QByteArrayList{"!00\r\n", "?\r\n"};
    QTest::newRow("--line-end cr")
            << QStringList{"--line-end", "cr"} << crlf({"$8"}) << QByteArrayList{"!00\r"};
    // One "\r" before the "\n" is optional. A second one counts as part of the command, which is
    // then unknown.
    QTest::newRow("command ended by LF alone")
            << none << QByteArrayList{"$8\n", "$8\r\r\n"} << QByteArrayList{"!00\r", "?\r"};

    // In the fault options a bare command applies every time, ":1" the first time only and "@2"
    // the second time only, as this row and the next two show.
    QTest::newRow("--no-reply") << QStringList{"--no-reply", "$8"} << crlf({"$8", "#K", "$8"})
                                << QByteArrayList{"", "!0\r", ""};
    QTest::newRow("--no-reply first time only")
            << QStringList{"--no-reply", "$8:1"} << crlf({"$8", "$8"})
            << QByteArrayList{"", "!00\r"};
    QTest::newRow("--no-reply the second time only")
            << QStringList{"--no-reply", "#K@2"} << crlf({"#K", "#K", "#K"})
            << QByteArrayList{"!0\r", "", "!0\r"};
    // "~" stands for the writes "~2" but not for the query "~C". The first write is refused, so
    // the query still gives the default 1; the second passes and the query gives 2.
    QTest::newRow("--refuse ~ spares ~C")
            << QStringList{"--refuse", "~:1"} << crlf({"~2", "~C", "~2", "~C"})
            << QByteArrayList{"?\r", "!1\r", "!\r", "!2\r"};
    QTest::newRow("--refuse $A covers both points")
            << QStringList{"--refuse", "$A"} << crlf({"$A0CD", "$ACCD", "$B"})
            << QByteArrayList{"?\r", "?\r", "!\r"};
    QTest::newRow("--forget acknowledges and keeps nothing, once")
            << QStringList{"--forget", "$K:1"} << crlf({"$K2", "#K", "$K2", "#K"})
            << QByteArrayList{"!\r", "!0\r", "!\r", "!2\r"};
    QTest::newRow("--split keeps the bytes")
            << QStringList{"--split", "$8:20"} << crlf({"$8"}) << QByteArrayList{"!00\r"};
    QTest::newRow("--unterminated") << QStringList{"--unterminated", "#K"} << crlf({"#K", "$8"})
                                    << QByteArrayList{"!0", "!00\r"};
    // The raw string hands the simulator a backslash and an r, which it turns into the carriage
    // return itself. Both texts are expected as one answer of 8 bytes.
    QTest::newRow("--stray after the reply") << QStringList{"--stray", R"($8=!7F\r)"}
                                             << crlf({"$8"}) << QByteArrayList{"!00\r!7F\r"};
    QTest::newRow("--jitter") << QStringList{"--jitter", "20"} << crlf({"$8"})
                              << QByteArrayList{"!00\r"};
    QTest::newRow("--garbage") << QStringList{"--garbage", "#K"} << crlf({"#K"})
                               << QByteArrayList{"!x?#garbage\r"};
    QTest::newRow("--long-reply") << QStringList{"--long-reply", "#0"} << crlf({"#0"})
                                  << QByteArrayList{"!01234567890123456789012345678901234567\r"};
    // The text given is put between "!" and the usual line end, so an escaped "\r" in it shows up
    // doubled. The match is on the whole command, which leaves "$80" unknown.
    QTest::newRow("--reply with escapes, not for $80")
            << QStringList{"--reply", R"($0=00\r)", "--reply", "$8=7F"} << crlf({"$0", "$80", "$8"})
            << QByteArrayList{"!00\r\r", "?\r", "!7F\r"};
    // Both commands go out in one write. The reply to "#K" comes first although it was asked
    // second, so a delay holds back only its own reply.
    QTest::newRow("--delay lets an undelayed reply overtake")
            << QStringList{"--delay", "$8=700"} << QByteArrayList{"$8\r\n#K\r\n"}
            << QByteArrayList{"!0\r!00\r"};
    // A garbled answer also means that nothing was stored: "#K" still gives the default 0 and not
    // 2.
    QTest::newRow("fault replaces the write")
            << QStringList{"--garbage", "$K"} << crlf({"$K2", "#K"})
            << QByteArrayList{"!x?#garbage\r", "!0\r"};
    QTest::newRow("fixed --temp") << QStringList{"--temp", "-5.125", "--cj-temp", "21"}
                                  << crlf({"#0", "#4"}) << QByteArrayList{"!-5.125\r", "!21\r"};
}

void TestSim::conversation() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, sent);
    QFETCH(QByteArrayList, replies);
    // The loop indexes both lists by the length of the first, so a row with a reply missing has to
    // stop here.
    QCOMPARE(sent.size(), replies.size());

    SimSession sim;
    QVERIFY(sim.start(args));
    for (qsizetype i = 0; i < sent.size(); ++i) {
        sim.send(sent[i]);
        QCOMPARE(sim.receive(replies[i].size()), replies[i]);
    }
}

// Only a lower bound: a busy machine can make a reply late, never early.
void TestSim::delayedReply_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("atLeastMs");

    QTest::newRow("--delay for all") << QStringList{"--delay", "400"} << QByteArray("#9") << 400;
    QTest::newRow("--delay for one") << QStringList{"--delay", "#9=400"} << QByteArray("#9") << 400;
    QTest::newRow("--cal-delay") << QStringList{"--cal-delay", "400"} << QByteArray("$3") << 400;
}

void TestSim::delayedReply() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, command);
    QFETCH(int, atLeastMs);

    SimSession sim;
    QVERIFY(sim.start(args));
    QElapsedTimer clock;
    // Started before the command is sent, so the time measured cannot come out shorter than the
    // simulator's delay.
    clock.start();
    sim.send(command + "\r\n");
    // Two bytes is the shortest answer, "!\r" to "$3". "#9" answers with a value, so only the
    // first character is compared.
    QVERIFY(sim.receive(2).startsWith('!'));
    QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
}

void TestSim::temperatureHasNoise() {
    SimSession sim;
    QVERIFY(sim.start({}));
    QSet<QByteArray> seen;
    for (int i = 0; i < 8; ++i) {
        sim.send("#0\r\n");
        const QByteArray reply = sim.receive(7);
        QVERIFY2(QRegularExpression(R"(^!2\d\.\d\d\r$)")
                         .match(QString::fromLatin1(reply))
                         .hasMatch(),
                 reply.constData());
        // Skips the "!" and takes the five characters of the number, such as 23.42. The bounds
        // allow 0.3 either side of 23.4.
        const double value = reply.mid(1, 5).toDouble();
        QVERIFY(value >= 23.1 && value <= 23.7);
        seen << reply;
    }
    // Neighbouring readings may be equal by chance, so it is enough that the eight are not all the
    // same.
    QVERIFY(seen.size() > 1);
}

// The reference applied, read from a file at every "#0", with the input's
// error that the input calibrations take away.
void TestSim::temperatureFromInputFile() {
    SimSession sim;
    const QString applied = sim.dirPath("applied");
    QVERIFY(sim.start({"--input-file", applied, "--input-error", "2,0.01"}));
    // The file is closed when the lambda ends, which puts the text on disk before the next "#0".
    // Truncating matters for "hot", which would otherwise leave the end of "-50.5" behind it.
    auto apply = [&](const QByteArray &text) {
        QFile file(applied);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    auto ask = [&](const QByteArray &command, qsizetype expected) {
        sim.send(command + "\r\n");
        return sim.receive(expected);
    };

    QCOMPARE(ask("#0", 2), QByteArray("?\r")); // nothing applied yet
    apply("100\n");
    QCOMPARE(ask("#0", 7), QByteArray("!103.0\r")); // 2 + 1.01 x 100, no noise
    // 2 + 1.01 x -50.5 = -49.005. After "$1" the 2 is gone and -51.005 is left; after "$2" the
    // factor is gone too and the reading equals the applied value.
    apply("-50.5");
    QCOMPARE(ask("#0", 8), QByteArray("!-49.005\r"));
    QCOMPARE(ask("$1", 2), QByteArray("!\r")); // zero: the offset goes
    QCOMPARE(ask("#0", 8), QByteArray("!-51.005\r"));
    QCOMPARE(ask("$2", 2), QByteArray("!\r")); // gain: the factor goes
    QCOMPARE(ask("#0", 7), QByteArray("!-50.5\r"));
    // Text that is not a number is answered like a file that does not exist.
    apply("hot");
    QCOMPARE(ask("#0", 2), QByteArray("?\r"));
}

void TestSim::logShowsBytesOnTheLine() {
    SimSession sim;
    QVERIFY(sim.start({"--no-reply", "#9"}));
    // Covers both line ends, a control byte, a quote and a backslash, the characters the log has
    // to escape.
    const QByteArrayList sent{"$8\r\n", "#K\n", "\x01Z\"\\\r\n", "#9\r\n"};
    for (const QByteArray &bytes : sent) {
        sim.send(bytes);
        // Waiting for each answer keeps the exchanges apart. The silent "#9" is given 0, so the
        // quiet spell passes before the log is read.
        sim.receive(bytes == "#9\r\n" ? 0 : 2);
    }

    QCOMPARE(sim.logged("RX"),
             QStringList({R"($8\r\n)", R"(#K\n)", R"(\x01Z\"\\\r\n)", R"(#9\r\n)"}));
    // Three entries for four commands: the withheld reply is not logged as sent, although its
    // command appears under RX.
    QCOMPARE(sim.logged("TX"), QStringList({R"(!00\r)", R"(!0\r)", R"(?\r)"}));
}

void TestSim::portSurvivesReopenAndExitIsClean() {
    SimSession sim;
    const QString link = sim.dirPath("ttyVilan8");
    QVERIFY(sim.start({"--link", link}));
    // The link leads to the same pty that was printed at the start, so either path opens the port.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slavePath());

    // The configurator opens and closes the port around every exchange.
    for (int round = 0; round < 3; ++round) {
        sim.closePort();
        QVERIFY(sim.openPort(link));
        sim.send("$8\r\n");
        QCOMPARE(sim.receive(4), QByteArray("!00\r"));
    }

    // On Unix this sends SIGTERM. A process killed by the signal would report a crash exit, so
    // NormalExit with code 0 shows that the simulator handled it and ended by itself.
    sim.process().terminate();
    QVERIFY(sim.process().waitForFinished(5000));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    // isSymLink() looks at the link and not at its target, so a link left dangling would still be
    // found.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSim::stdinEndStopsOnlyWhenAsked_data() {
    QTest::addColumn<bool>("asked");
    QTest::newRow("--exit-on-stdin-eof") << true;
    QTest::newRow("without the option") << false;
}

void TestSim::stdinEndStopsOnlyWhenAsked() {
    QFETCH(bool, asked);
    SimSession sim;
    QVERIFY(sim.start(asked ? QStringList{"--exit-on-stdin-eof"} : QStringList{}));
    // Closing the write end of the pipe is what the simulator sees as the end of its standard
    // input.
    sim.process().closeWriteChannel();
    if (asked) {
        QVERIFY(sim.process().waitForFinished(5000));
        QCOMPARE(sim.process().exitCode(), 0);
    } else {
        // Still running after 300 ms is not enough, so the exchange below checks that it also
        // still answers.
        QVERIFY(!sim.process().waitForFinished(300));
        sim.send("$8\r\n");
        QCOMPARE(sim.receive(4), QByteArray("!00\r"));
    }
}

void TestSim::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2;
    QTest::newRow("line end") << QStringList{"--line-end", "lfcr"} << 2;
    QTest::newRow("delay not a number") << QStringList{"--delay", "$8=soon"} << 2;
    QTest::newRow("zero count") << QStringList{"--no-reply", "$8:0"} << 2;
    QTest::newRow("reply without text") << QStringList{"--reply", "$8"} << 2;
    // One hex digit after \x is refused; the escape is passed on as typed because of the raw
    // string.
    QTest::newRow("bad escape") << QStringList{"--reply", R"($8=\x4)"} << 2;
    QTest::newRow("value missing") << QStringList{"--temp"} << 2;
    QTest::newRow("input error of one figure") << QStringList{"--input-error", "1"} << 2;
    QTest::newRow("negative noise") << QStringList{"--noise", "-1"} << 2;
    QTest::newRow("input file and fixed temperature")
            << QStringList{"--input-file", "f", "--temp", "20"} << 2;
}

void TestSim::badOptions() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);

    QProcess process;
    process.start(VILAN8_SIM_PATH, args);
    // Also catches options that are wrongly accepted: the simulator would then keep running and
    // the wait would time out.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), exitCode);
    if (exitCode == 0) {
        const QByteArray help = process.readAllStandardOutput();
        for (const char *option :
             {"--no-reply",   "--refuse",    "--forget",       "--delay",   "--garbage",
              "--long-reply", "--reply",     "--line-end",     "--link",    "--log",
              "--result0",    "--cal-delay", "--temp",         "--cj-temp", "--exit-on-stdin-eof",
              "--jitter",     "--split",     "--unterminated", "--stray",   "--drift",
              "--input-file", "--noise",     "--input-error",  "--calibrator-link",
              "--calibrator-tcp", "--meter-link", "--meter-tcp", "--calibrator-fault",
              "--meter-fault", "--output-error"}) {
            // The leading dashes make the search exact enough: "--delay" is not found inside
            // "--cal-delay". The option is also the failure message, so the missing one is named.
            QVERIFY2(help.contains(option), option);
        }
    } else {
        QVERIFY(!process.readAllStandardError().isEmpty());
        // The first line on standard output is where a caller reads the port's path, so an error
        // message must not appear there.
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
}

// Gives the tests a QCoreApplication and no GUI, so they run without a display.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
