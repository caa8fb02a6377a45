// The programs as a user first meets them, with no display: --help,
// --version, and the window started where it cannot open. And their manual
// pages, which name every option --help names and no other.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// A run that hangs returns with both texts empty; one that crashes keeps what it had printed.
struct Run {
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &args) {
    // Starts from the caller's environment and takes away what could give the program a screen.
    // Without this the rows with no display would open a real window on a desktop, and
    // QT_QPA_PLATFORM could choose a platform that needs no display at all.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    // Also false when the program could not be started, so that too ends as exit code -1. The
    // second wait lets the killed process end before its QProcess is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The exit code means nothing after a crash, so -1 stays.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Options as a help text or a manual page names them: -h, --port, -style.
QSet<QString> optionsIn(const QString &text, bool doubleDashOnly) {
    // The dash must open the text or follow a space, a bracket, a comma or a bar, so the hyphen in
    // "vilan8-cli" starts no option. A letter must follow the dashes, which leaves out numbers
    // such as -200. From "[--port=N]" it takes "--port".
    static const QRegularExpression option(
            QStringLiteral(R"((?:^|[\s\[(,|])(--?[A-Za-z][A-Za-z0-9-]*))"));
    QSet<QString> found;
    for (const auto &match : option.globalMatch(text)) {
        const QString name = match.captured(1);
        if (!doubleDashOnly || name.startsWith(QLatin1String("--")))
            found.insert(name);
    }
    return found;
}

// The page's text as groff would show it, near enough: "\-" is a dash and
// the font changes go.
QString manualPageText(const QString &name) {
    // Only %1 is replaced; the ".1" after it is the suffix of the page's file.
    QFile file(QStringLiteral(VILAN8_MAN_DIR "/%1.1").arg(name));
    // The empty text is what manualPagesMatchHelp() reports as a page that cannot be read, before
    // it compares any option.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // Both steps are needed for optionsIn() to see an option: "\fB\-\-help\fR" becomes
    // "\fB--help\fR" and then "--help". With the font change left in, the dashes would follow a
    // "B" and not be matched.
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    return text.remove(font);
}

} // namespace

class TestPrograms : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data();
    void withoutDisplay();
    void manualPagesMatchHelp_data();
    void manualPagesMatchHelp();
};

void TestPrograms::withoutDisplay_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // how standard output begins
    QTest::addColumn<QString>("err"); // in the one line of standard error; empty: none

    const QString window = QStringLiteral(VILAN8_CONFIGURATOR_PATH);
    const QString cli = QStringLiteral(VILAN8_CLI_PATH);
    QTest::newRow("window --help")
            << window << QStringList{"--help"} << 0 << "Использование: vilan8-configurator"
            << "";
    QTest::newRow("window -h after --settings")
            << window << QStringList{"--settings", "x.INI", "-h"} << 0
            << "Использование: vilan8-configurator"
            << "";
    QTest::newRow("window --version")
            << window << QStringList{"--version"} << 0 << "vilan8-configurator " VILAN8_VERSION "\n"
            << "";
#ifndef Q_OS_WIN // Windows always has a display
    QTest::newRow("window with no display") << window << QStringList() << 1 << ""
                                            << "vilan8-configurator: нет графического сеанса";
    QTest::newRow("window with a settings file and no display")
            << window << QStringList{"--settings", "x.INI"} << 1 << ""
            << "vilan8-configurator: нет графического сеанса";
#endif
    QTest::newRow("command line --version")
            << cli << QStringList{"--version"} << 0 << "vilan8-cli " VILAN8_VERSION "\n"
            << "";
}

void TestPrograms::withoutDisplay() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run result = run(program, args);
    QTEST(result.exitCode, "exitCode");
    // Every text starts with an empty one, so startsWith() alone would let unexpected output pass.
    // The same goes for standard error below.
    if (out.isEmpty())
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
    else
        QVERIFY2(result.out.startsWith(out), qPrintable(result.out));
    if (err.isEmpty()) {
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    } else {
        QVERIFY2(result.err.startsWith(err), qPrintable(result.err));
        // Exactly one line: anything a library adds to the program's own message fails the row.
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    }
}

void TestPrograms::manualPagesMatchHelp_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::newRow("window") << VILAN8_CONFIGURATOR_PATH << "vilan8-configurator";
    QTest::newRow("command line") << VILAN8_CLI_PATH << "vilan8-cli";
#ifdef VILAN8_SIM_PATH // Linux's alone
    QTest::newRow("simulator") << VILAN8_SIM_PATH << "vilan8-sim";
#endif
}

void TestPrograms::manualPagesMatchHelp() {
    QFETCH(QString, program);
    QFETCH(QString, page);
    const Run help = run(program, {"--help"});
    QCOMPARE(help.exitCode, 0);
    const QString text = manualPageText(page);
    // Stops here with the page's name, instead of reporting the first option as absent from it.
    QVERIFY2(!text.isEmpty(), qPrintable(page));

    const QSet<QString> inHelp = optionsIn(help.out, false);
    // With an empty set the loop over the help's options would pass without checking anything. At
    // least three options must be found, --help among them.
    QVERIFY2(inHelp.contains("--help") && inHelp.size() > 2, qPrintable(help.out));
    // Both kinds of dashes count when the help's options are looked up on the page. The other way
    // round only "--" names are checked, so a single-dash name that stands on the page alone does
    // not fail the test.
    const QSet<QString> inPage = optionsIn(text, false);
    for (const QString &option : inHelp)
        QVERIFY2(inPage.contains(option), qPrintable(page + ": no " + option));
    // An option the program no longer has would be on the page alone.
    for (const QString &option : optionsIn(text, true))
        QVERIFY2(inHelp.contains(option), qPrintable(page + ": " + option + " is not in --help"));
}

// The test itself needs no display either: it only starts programs and reads files.
QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
