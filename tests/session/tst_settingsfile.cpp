// Where the settings file is: beside the program while it can be, in the
// user's configuration folder once installed, and that folder made by the
// first write.
#include "platform/errors.h"
#include "platform/inifile.h"
#include "session/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void choice_data();
    void choice();
    void fromTheBuildFolderAsBefore();
    void systemProgramFolders();
    void userFolder();
    void firstWriteMakesTheUserFolder_data();
    void firstWriteMakesTheUserFolder();

private:
    QTemporaryDir m_home;
};

// Root writes everywhere, so the writability of the folder beside the
// program is passed in; the user's configuration folder is a temporary one
// that does not exist yet.
void TestSettingsFile::initTestCase() {
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath("config")));
}

void TestSettingsFile::choice_data() {
    QTest::addColumn<QString>("besideName");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QString>("expected"); // "beside" or a path under the user folder

    QTest::newRow("file beside, folder read-only")
            << "vilan8-configurator.INI" << true << false << "beside";
    QTest::newRow("file beside, folder writable")
            << "vilan8-configurator.INI" << true << true << "beside";
    QTest::newRow("no file, folder writable")
            << "vilan8-configurator.INI" << false << true << "beside";
    QTest::newRow("no file, folder read-only")
            << "vilan8-configurator.INI" << false << false << "user/vilan8-configurator.INI";
    // A renamed window still shares the command line's file once installed.
    QTest::newRow("renamed program, folder read-only")
            << "configurator-copy.INI" << false << false << "user/vilan8-configurator.INI";
}

void TestSettingsFile::choice() {
    QFETCH(QString, besideName);
    QFETCH(bool, fileExists);
    QFETCH(bool, folderWritable);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString beside = dir.filePath("bin/" + besideName);
    QVERIFY(QDir(dir.path()).mkdir("bin"));
    if (fileExists) {
        QFile file(beside);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString chosen = chooseSettingsFile(beside, folderWritable, dir.filePath("user"));
    QCOMPARE(chosen, expected == "beside" ? beside : dir.filePath(expected));
}

// Root could write /usr/bin, but an installed program keeps its settings
// with the user all the same.
void TestSettingsFile::systemProgramFolders() {
    QVERIFY(isSystemProgramFolder("/usr/bin"));
    QVERIFY(isSystemProgramFolder("/usr/local/bin/"));
    QVERIFY(isSystemProgramFolder("/opt/vilan8/bin"));
    QVERIFY(!isSystemProgramFolder("/usrlocal/bin"));
    QVERIFY(!isSystemProgramFolder(QCoreApplication::applicationDirPath()));
}

// Run from its build folder, a program keeps its file beside it, and the
// look leaves nothing behind there.
void TestSettingsFile::fromTheBuildFolderAsBefore() {
    // Only what these calls could make: the session tests beside this one
    // open their journals in the same folder meanwhile.
    const QDir folder(QCoreApplication::applicationDirPath(),
                      "tst_settingsfile.INI;vilan8-configurator*");
    const QStringList before =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QCOMPARE(settingsFileOfExecutable(), folder.filePath("tst_settingsfile.INI"));
    QCOMPARE(configuratorSettingsFile(), folder.filePath("vilan8-configurator.INI"));
    QCOMPARE(settingsFilePlace(configuratorSettingsFile()), QString("рядом с программой"));

    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestSettingsFile::userFolder() {
    const QString folder = m_home.filePath("config/vilan8-configurator");
    QCOMPARE(userSettingsFolder(), folder);
    QCOMPARE(settingsFilePlace(folder + "/vilan8-configurator.INI"),
             QString("в папке настроек пользователя"));
    QCOMPARE(settingsFilePlace(m_home.filePath("elsewhere/demo.INI")), QString());
}

void TestSettingsFile::firstWriteMakesTheUserFolder_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("written");

    QTest::newRow("user folder, configuration folder missing too")
            << "config/vilan8-configurator/vilan8-configurator.INI" << true;
    QTest::newRow("beside the configuration folder")
            << "config-old/vilan8-configurator.INI" << false;
    QTest::newRow("elsewhere") << "elsewhere/vilan8-configurator.INI" << false;
}

void TestSettingsFile::firstWriteMakesTheUserFolder() {
    QFETCH(QString, path);
    QFETCH(bool, written);

    const QString file = m_home.filePath(path);
    try {
        IniFile(file).writeString("ComPort", "Port", "COM4");
        QVERIFY2(written, "a missing folder outside the configuration folder was made");
    } catch (const SettingsFileError &e) {
        QVERIFY2(!written, qPrintable(e.text()));
    }
    QCOMPARE(IniFile(file).readString("ComPort", "Port"),
             written ? std::optional<QString>("COM4") : std::nullopt);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
