// The user's bench commands: split as a shell splits them, run without one,
// their failures and their time limit, their output and what they leave behind.
#include "platform/hookcommand.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Checks HookCommand from two sides: its static splitter under the Posix and Windows syntaxes, and
// real child processes started through it. Qt Test calls each slot once per row of the _data slot
// that shares its name. Runs are asynchronous, so a QSignalSpy collects the finished signal, whose
// arguments are read here as success, output and error text. The process tests need sh and the
// usual Unix tools, and the check for leftover helpers reads /proc.
class TestHookCommand : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void splitTheWindowsWay_data();
    void splitTheWindowsWay();
    void run_data();
    void run();
    void failureEndsWhatItStarted_data();
    void failureEndsWhatItStarted();
    void outputIsBounded();
};

void TestHookCommand::split_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("blanks") << "  calibrator\t--set  -v "
                            << QStringList{"calibrator", "--set", "-v"} << "";
    QTest::newRow("single quotes keep everything")
            << R"(sh -c 'echo "$1" \n > f')" << QStringList{"sh", "-c", R"(echo "$1" \n > f)"}
            << "";
    QTest::newRow("double quotes, backslash quotes only \" \\ $ `")
            << R"(echo "a \"b\" \\ \$x \n")" << QStringList{"echo", R"(a "b" \ $x \n)"} << "";
    QTest::newRow("backslash outside quotes")
            << R"(my\ tool a\'b \\)" << QStringList{"my tool", "a'b", "\\"} << "";
    // Only an unquoted blank ends a word: --name=, a b, c d and e run together into the single
    // argument --name=a bc de.
    QTest::newRow("quotes join a word")
            << R"(--name="a b"'c d'e)" << QStringList{"--name=a bc de"} << "";
    QTest::newRow("empty quoted argument") << R"(tool '' "")" << QStringList{"tool", "", ""} << "";
    QTest::newRow("no shell: | and $ are plain")
            << "a | b $HOME" << QStringList{"a", "|", "b", "$HOME"} << "";
    QTest::newRow("unclosed single quote")
            << "tool 'a b" << QStringList() << "не закрыта одинарная кавычка";
    QTest::newRow("unclosed double quote")
            << "tool \"a" << QStringList() << "не закрыта двойная кавычка";
    // The C++ literal holds one backslash, which has no character left to quote.
    QTest::newRow("trailing backslash")
            << "tool a\\" << QStringList() << "обратная косая черта в конце команды";
    QTest::newRow("empty") << "   " << QStringList() << "пустая команда";
}

void TestHookCommand::split() {
    QFETCH(QString, command);
    const HookCommand::Split split = HookCommand::split(command, CommandLineSyntax::Posix);
    // The error is compared first; a row that expects one leaves its argument list empty, and that
    // list is not compared.
    QTEST(split.error, "error");
    if (split.error.isEmpty())
        QTEST(split.arguments, "arguments");
}

// On Windows a path's backslashes stand as typed, and only double quotes
// group, as Windows programs read their own command line.
void TestHookCommand::splitTheWindowsWay_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("a path as typed") << R"(C:\tools\ref.exe --set)"
                                     << QStringList{R"(C:\tools\ref.exe)", "--set"} << "";
    QTest::newRow("a quoted path with blanks")
            << R"("C:\Program Files\Bench\ref.exe" "a b")"
            << QStringList{R"(C:\Program Files\Bench\ref.exe)", "a b"} << "";
    QTest::newRow("single quotes are plain")
            << "tool 'a b'" << QStringList{"tool", "'a", "b'"} << "";
    // Here n is 1: two backslashes give one and the quote closes the group, so b becomes an
    // argument of its own.
    QTest::newRow("backslashes before a quote: 2n give n, the quote groups")
            << R"(tool "a\\" b)" << QStringList{"tool", R"(a\)", "b"} << "";
    // In a\"b n is 0, leaving just a plain quote; in \\\"c three backslashes make n 1, giving one
    // backslash and a plain quote.
    QTest::newRow("backslashes before a quote: 2n+1 give n and a plain quote")
            << R"(tool a\"b \\\"c)" << QStringList{"tool", R"(a"b)", R"(\"c)"} << "";
    QTest::newRow("a folder's trailing backslash") << R"(tool C:\out\)"
                                                   << QStringList{"tool", R"(C:\out\)"} << "";
    // After the opening quote, each doubled quote around 20 yields one, and the last quote of the
    // final three closes the group.
    QTest::newRow("two quotes within quotes are one")
            << R"(tool "say ""20""")" << QStringList{"tool", R"(say "20")"} << "";
    QTest::newRow("empty quoted argument") << R"(tool "")" << QStringList{"tool", ""} << "";
    QTest::newRow("unclosed double quote")
            << R"("C:\Program Files\ref.exe)" << QStringList() << "не закрыта двойная кавычка";
    QTest::newRow("empty") << " \t " << QStringList() << "пустая команда";
}

void TestHookCommand::splitTheWindowsWay() {
    QFETCH(QString, command);
    const HookCommand::Split split = HookCommand::split(command, CommandLineSyntax::Windows);
    QTEST(split.error, "error");
    if (split.error.isEmpty())
        QTEST(split.arguments, "arguments");
}

// With sh -c the word after the script becomes $0 and the next one $1, so the first row prints its
// own argument and then the 250.5 that run() appends.
void TestHookCommand::run_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    // The reference comes last, after the command's own arguments.
    QTest::newRow("exit 0, output kept")
            << R"(sh -c 'printf "%s|%s\n" "$0" "$1"' first)" << true << "first|250.5\n"
            << "";
    QTest::newRow("only the first line kept")
            << R"(sh -c 'printf "12.5\nmore\n"')" << true << "12.5\n"
            << "";
    QTest::newRow("exit 3") << "sh -c 'exit 3'" << false << ""
                            << "команда sh завершилась с кодом 3";
    // The shell has a second command to run, so it stays as the parent of sleep. The 0.3 s in the
    // message is the 300 ms set in run().
    QTest::newRow("runs past its time, with what it started")
            << "sh -c 'sleep 30; echo late'" << false << ""
            << "команда sh не завершилась за 0.3 с";
    QTest::newRow("no such program") << "/nonexistent/calibrator" << false << ""
                                     << "команда /nonexistent/calibrator не запускается";
}

void TestHookCommand::run() {
    QFETCH(QString, command);
    QFETCH(QString, error);
    HookCommand hook;
    QVERIFY(!hook.setCommand(command));
    hook.setTimeout(300);
    // The spy has to be connected before the start, as it records only what is emitted afterwards.
    QSignalSpy finished(&hook, &HookCommand::finished);
    QElapsedTimer clock;
    clock.start();
    hook.run({QStringLiteral("250.5")});
    // wait() counts only a signal that arrives while it waits, so even a program that cannot start
    // must report after run() has returned.
    QVERIFY(finished.wait(10000));
    QVERIFY2(clock.elapsed() < 5000, "the time limit ends the whole group at once");
    QCOMPARE(finished.size(), 1);
    QTEST(finished.first().at(0).toBool(), "ok");
    QTEST(finished.first().at(1).toString(), "output");
    const QString said = finished.first().at(2).toString();
    // Success must leave the message empty; a failure is compared by its beginning only, so
    // further detail may follow.
    QVERIFY2(error.isEmpty() ? said.isEmpty() : said.startsWith(error), qPrintable(said));
    QVERIFY(!hook.running());
}

// A command that fails, times out or is stopped takes what it started with
// it: the helper it left in the background is gone.
void TestHookCommand::failureEndsWhatItStarted_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("exit 3") << "exit 3";
    QTest::newRow("killed") << "kill -9 $$";
    QTest::newRow("runs past its time") << "sleep 30";
    QTest::newRow("stopped") << "sleep 30";
}

void TestHookCommand::failureEndsWhatItStarted() {
    QFETCH(QString, end);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("helper.pid"));
    HookCommand hook;
    // The two-argument arg() fills both places in one pass, so a percent sign in the path is not
    // substituted again. $! is the process id of the background sleep.
    QVERIFY(!hook.setCommand(
            QStringLiteral("sh -c 'sleep 1000 & echo $! > %1; %2'").arg(pidFile, end)));
    hook.setTimeout(1000);
    QSignalSpy finished(&hook, &HookCommand::finished);
    hook.run({});
    // The shell creates the file before echo writes to it, so the test waits for content, not mere
    // existence.
    QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    // The last two rows run the same command, and the row's name decides whether stop() or the
    // time limit ends it. The other rows poll the spy instead of calling wait(), since the signal
    // may already have come while the pid file was awaited.
    if (QByteArray(QTest::currentDataTag()) == "stopped")
        hook.stop();
    else
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
    // Gone, or a zombie its new parent has yet to reap.
    const auto alive = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        // The state letter follows the program name in parentheses, as in "4711 (sleep) S 1".
        // Searching for the last parenthesis copes with names that contain one, and 2 skips it and
        // the blank.
        return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
    };
    // A killed process may take a moment to disappear, hence the polling; the pid is shown if it
    // stays.
    QTRY_VERIFY2_WITH_TIMEOUT(!alive(), pid, 5000);
}

// A command that writes without end neither fills the memory nor the message:
// the first line is kept up to the limit, the rest read and dropped.
void TestHookCommand::outputIsBounded() {
    HookCommand hook;
    QVERIFY(!hook.setCommand(QStringLiteral(
            R"(sh -c 'head -c 3000000 /dev/zero | tr "\000" x; echo; echo second')")));
    QSignalSpy finished(&hook, &HookCommand::finished);
    hook.run({});
    QVERIFY(finished.wait(20000));
    QVERIFY(finished.first().at(0).toBool());
    const QString output = finished.first().at(1).toString();
    // Each x is one byte and one character, so the byte limit equals the string's length. The cut
    // falls before the line's end, so no newline is kept, unlike the short outputs in run().
    QCOMPARE(output.size(), HookCommand::MaxOutputBytes);
    QCOMPARE(output, QString(HookCommand::MaxOutputBytes, QLatin1Char('x')));
}

// Provides the event loop that the spies and timers need, without requiring a display.
QTEST_GUILESS_MAIN(TestHookCommand)
#include "tst_hookcommand.moc"
