// The programs as a user first meets them, with no display: --help,
// --version, and the window started where it cannot open.
#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestPrograms : public QObject {
    Q_OBJECT
private slots:
    void withoutDisplay_data();
    void withoutDisplay();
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
    QTest::newRow("window with no display") << window << QStringList() << 1 << ""
                                            << "vilan8-configurator: нет графического сеанса";
    QTest::newRow("window with a settings file and no display")
            << window << QStringList{"--settings", "x.INI"} << 1 << ""
            << "vilan8-configurator: нет графического сеанса";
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
    if (out.isEmpty())
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
    else
        QVERIFY2(result.out.startsWith(out), qPrintable(result.out));
    if (err.isEmpty()) {
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    } else {
        QVERIFY2(result.err.startsWith(err), qPrintable(result.err));
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    }
}

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
