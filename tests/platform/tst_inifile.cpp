/*
 * Exercises IniFile on real files: which value a lookup of section and key returns, and which
 * bytes a write leaves on disk. Qt Test runs init() before each data row, so a row starts in an
 * empty temporary folder of its own. The _data functions supply rows; the test function of the
 * same name puts the starting bytes on disk, calls IniFile and compares. Writes are compared byte
 * for byte, since comments, line ends and foreign bytes around the key have to survive. Tests that
 * rely on file modes first ask permissionsApply() whether modes bind the current user.
 */
#include "platform/errors.h"
#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void readString_data();
    void readString();
    void readString_missingFile();

    void writeString_data();
    void writeString();
    void writeString_failure_data();
    void writeString_failure();
    void writeString_unreadableFileIsKept();

private:
    QString iniPath() const { return m_dir->filePath(QStringLiteral("VILAN8.INI")); }
    void writeBytes(const QString &path, const QByteArray &bytes);
    QByteArray readBytes(const QString &path);
    bool permissionsApply();

    // Replaced by init(); destroying the old QTemporaryDir also deletes its folder from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A failed check in here returns from this helper alone, so the calling test goes on running
// although it is already marked as failed.
void TestIniFile::writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // WriteOnly empties an existing file first, and without the Text flag CR and LF reach the disk
    // unchanged, which the line end rows depend on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array when the file cannot be opened. The contents expected by the callers are
// not empty, so a missing file still fails their comparison.
QByteArray TestIniFile::readBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Root ignores file modes, so a read-only folder does not stop a write there.
bool TestIniFile::permissionsApply() {
    // Finds the answer by trying: it takes write permission from a fresh folder and attempts to
    // create a file there. If that succeeds, modes have no effect for this user and the result is
    // false.
    const QString folder = m_dir->filePath(QStringLiteral("probe"));
    QDir().mkdir(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile probe(folder + QStringLiteral("/probe"));
    const bool written = probe.open(QIODevice::WriteOnly);
    probe.close();
    probe.remove();
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return !written;
}

void TestIniFile::readString_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // null: not found

    // Shared by the first eight rows and laid out with traps. Parity occurs commented out, then as
    // even, then as Odd, so the expected "even" proves both that the comment is skipped and that
    // the first real key wins.
    const QByteArray file = "; port settings\r\n"
                            "[Other]\r\n"
                            "Port=COM9\r\n"
                            "\r\n"
                            "[ComPort]\r\n"
                            "BaudRate = 19200 \r\n"
                            ";Parity=Odd\r\n"
                            "Parity=even\r\n"
                            "Parity=Odd\r\n"
                            "Empty=\r\n"
                            "Formula=a=b\r\n";

    QTest::newRow("exact names") << file << "ComPort"
                                 << "Parity"
                                 << "even";
    QTest::newRow("section and key in other case") << file << "COMPORT"
                                                   << "parity"
                                                   << "even";
    QTest::newRow("value trimmed") << file << "ComPort"
                                   << "BaudRate"
                                   << "19200";
    QTest::newRow("key of the named section only") << file << "Other"
                                                   << "Port"
                                                   << "COM9";
    // Port exists in this file, but under [Other]; a search that ignored sections would return
    // COM9 here.
    QTest::newRow("missing key") << file << "ComPort"
                                 << "Port" << QString();
    QTest::newRow("missing section") << file << "Serial"
                                     << "Parity" << QString();
    // The literal "" becomes an empty QString that is not null, so this row expects a value to be
    // found, unlike the rows ending in QString().
    QTest::newRow("empty value") << file << "ComPort"
                                 << "Empty"
                                 << "";
    // The line is split at the first = and the rest belongs to the value: "Formula=a=b" gives
    // "a=b".
    QTest::newRow("value holding =") << file << "ComPort"
                                     << "Formula"
                                     << "a=b";
    QTest::newRow("key before any section") << QByteArray("Port=COM2\n[ComPort]\n") << "ComPort"
                                            << "Port" << QString();
    QTest::newRow("blanks around section line")
            << QByteArray(" \t[ ComPort ]\t\nPort=COM2\n") << "comport"
            << "port"
            << "COM2";
    // The three BOM bytes stand before the bracket, so they have to be skipped or the section line
    // would not be recognised.
    QTest::newRow("BOM before first section")
            << QByteArray("\xEF\xBB\xBF[ComPort]\nPort=COM2\n") << "ComPort"
            << "Port"
            << "COM2";
    // A lone CR also ends a line, and the last line counts even though nothing ends it.
    QTest::newRow("CR line ends") << QByteArray("[Other]\rPort=COM1\r[ComPort]\rPort=COM2")
                                  << "ComPort"
                                  << "Port"
                                  << "COM2";
    QTest::newRow("Cyrillic names in other case")
            << QByteArray("[Порт]\nИмя=COM4\n") << QString::fromUtf8("ПОРТ")
            << QString::fromUtf8("имя") << "COM4";
    // A section name that occurs twice is treated as one section: the search goes on past [X] into
    // the second [ComPort].
    QTest::newRow("key in second occurrence of section")
            << QByteArray("[ComPort]\nBaudRate=9600\n[X]\n[ComPort]\nPort=COM5\n") << "ComPort"
            << "Port"
            << "COM5";
    QTest::newRow("first occurrence wins")
            << QByteArray("[ComPort]\nPort=COM5\n[comport]\nPort=COM6\n") << "ComPort"
            << "Port"
            << "COM5";
    // QByteArrayLiteral keeps the leading zero byte, where building from a plain C string would
    // stop at it and leave nothing to parse. The rest is an unclosed section, a line without a
    // key, an empty section name and a cut-off UTF-8 sequence.
    QTest::newRow("junk bytes") << QByteArrayLiteral("\0\xFF[ComPort\n=x\n[]\n\xC3\n") << "ComPort"
                                << "Port" << QString();
}

void TestIniFile::readString() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    writeBytes(iniPath(), content);
    const std::optional<QString> value = IniFile(iniPath()).readString(section, key);
    // QString treats null and empty as equal in a comparison, so presence is checked separately;
    // otherwise a missing key and an empty value would look the same.
    QCOMPARE(value.has_value(), !expected.isNull());
    if (value)
        QCOMPARE(*value, expected);
}

void TestIniFile::readString_missingFile() {
    QVERIFY(!IniFile(iniPath()).readString(QStringLiteral("ComPort"), QStringLiteral("Port")));
    // A folder given as the path counts as "not found" as well, without an exception.
    QVERIFY(!IniFile(m_dir->path()).readString(QStringLiteral("ComPort"), QStringLiteral("Port")));
}

// The before column has no effect where exists is false, as no file is written then.
void TestIniFile::writeString_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Every row writes ComPort/Port = COM3.
    QTest::newRow("missing file created")
            << false << QByteArray() << QByteArray("[ComPort]\nPort=COM3\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("[ComPort]\nPort=COM3\n");
    QTest::newRow("BOM only") << true << QByteArray("\xEF\xBB\xBF")
                              << QByteArray("\xEF\xBB\xBF[ComPort]\nPort=COM3\n");

    // Port=COM9 under [Other] must stay, so the match has to respect the section when writing too.
    QTest::newRow("replace, LF, everything else kept")
            << true
            << QByteArray("; settings\n[Other]\nPort=COM9\n\n[ComPort]\nBaudRate=9600\nPort=COM1\n"
                          "; end\n[Last]\nX=1\n")
            << QByteArray("; settings\n[Other]\nPort=COM9\n\n[ComPort]\nBaudRate=9600\nPort=COM3\n"
                          "; end\n[Last]\nX=1\n");
    QTest::newRow("replace, CRLF and BOM kept")
            << true << QByteArray("\xEF\xBB\xBF[ComPort]\r\nPort=COM1\r\nParity=Even\r\n\r\n")
            << QByteArray("\xEF\xBB\xBF[ComPort]\r\nPort=COM3\r\nParity=Even\r\n\r\n");
    // Only the value between the blanks is exchanged. The spelling of section and key, the indent
    // and the two trailing blanks remain, even though COM3 is shorter than COM12.
    QTest::newRow("replace key spelled otherwise, blanks kept")
            << true << QByteArray("[comport]\r\n  PORT = COM12  \r\n")
            << QByteArray("[comport]\r\n  PORT = COM3  \r\n");
    QTest::newRow("replace empty value")
            << true << QByteArray("[ComPort]\nPort=\n") << QByteArray("[ComPort]\nPort=COM3\n");
    QTest::newRow("replace on last line without line end")
            << true << QByteArray("[ComPort]\nPort=COM1") << QByteArray("[ComPort]\nPort=COM3");
    QTest::newRow("replace keeps mixed line ends")
            << true << QByteArray("[Other]\r\nA=1\nB=2\r[ComPort]\rPort=COM1\n\r\n")
            << QByteArray("[Other]\r\nA=1\nB=2\r[ComPort]\rPort=COM3\n\r\n");
    // These comment bytes are not valid UTF-8. Decoding the whole file and encoding it again would
    // alter them, so untouched lines have to be carried over as raw bytes.
    QTest::newRow("replace keeps other bytes of another encoding")
            << true << QByteArray("; \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8\n[ComPort]\nPort=COM1\n")
            << QByteArray("; \xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8\n[ComPort]\nPort=COM3\n");
    // Every occurrence of the section is searched before a key is added; stopping at the first
    // would leave two Port lines.
    QTest::newRow("replace in second occurrence of section")
            << true << QByteArray("[ComPort]\nBaudRate=9600\n[ComPort]\nPort=COM1\n")
            << QByteArray("[ComPort]\nBaudRate=9600\n[ComPort]\nPort=COM3\n");

    // The new line goes directly after BaudRate, the last key, and so before the note and the
    // blank line that close the section.
    QTest::newRow("add key after last key, CRLF")
            << true << QByteArray("[ComPort]\r\nBaudRate=9600\r\n; note\r\n\r\n[Other]\r\nA=1\r\n")
            << QByteArray("[ComPort]\r\nBaudRate=9600\r\nPort=COM3\r\n; "
                          "note\r\n\r\n[Other]\r\nA=1\r\n");
    // A commented-out key does not count as a key, so the new line follows the section line
    // itself.
    QTest::newRow("add key to section without keys")
            << true << QByteArray("[comport]\n;Port=COM1\n[Other]\n")
            << QByteArray("[comport]\nPort=COM3\n;Port=COM1\n[Other]\n");
    // The old last line receives the CRLF it lacked, and the new last line goes without one, so
    // the file still ends without a line end.
    QTest::newRow("add key after last line without line end")
            << true << QByteArray("[ComPort]\r\nBaudRate=9600")
            << QByteArray("[ComPort]\r\nBaudRate=9600\r\nPort=COM3");
    QTest::newRow("add key with CR line ends")
            << true << QByteArray("[ComPort]\rBaudRate=9600\r")
            << QByteArray("[ComPort]\rBaudRate=9600\rPort=COM3\r");
    QTest::newRow("add key to first of two occurrences")
            << true << QByteArray("[ComPort]\nBaudRate=9600\n[ComPort]\nParity=None\n")
            << QByteArray("[ComPort]\nBaudRate=9600\nPort=COM3\n[ComPort]\nParity=None\n");

    QTest::newRow("add section, LF") << true << QByteArray("[Other]\nPort=COM1\n")
                                     << QByteArray("[Other]\nPort=COM1\n[ComPort]\nPort=COM3\n");
    // Unlike a key added at the end of a file, a new section does finish with a line end. CRLF is
    // taken over from the existing lines.
    QTest::newRow("add section after last line without line end, CRLF")
            << true << QByteArray("; x\r\n[Other]\r\nA=1")
            << QByteArray("; x\r\n[Other]\r\nA=1\r\n[ComPort]\r\nPort=COM3\r\n");
}

void TestIniFile::writeString() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    if (exists)
        writeBytes(iniPath(), before);
    IniFile ini(iniPath());
    ini.writeString(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("COM3"));

    QCOMPARE(readBytes(iniPath()), after);
    // Reads back through the same object, in other letter case, so the object has to see its own
    // write.
    QCOMPARE(ini.readString(QStringLiteral("COMPORT"), QStringLiteral("port")),
             std::optional<QString>(QStringLiteral("COM3")));
}

void TestIniFile::writeString_failure_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("needsPermissions");

    QTest::newRow("path is a folder") << QStringLiteral("folder") << "COM3" << false;
    QTest::newRow("folder missing") << QStringLiteral("missing/VILAN8.INI") << "COM3" << false;
    QTest::newRow("read-only folder") << QStringLiteral("locked/VILAN8.INI") << "COM3" << true;
    // Written as it stands, this value would add a [X] section line to the file. The folder is
    // writable, so the refusal has to come from the value itself.
    QTest::newRow("line break in value") << QStringLiteral("VILAN8.INI") << "COM3\n[X]" << false;
}

void TestIniFile::writeString_failure() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    QFETCH(bool, needsPermissions);

    if (needsPermissions && !permissionsApply())
        QSKIP("file permissions do not apply to this user");

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("locked")));
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("locked")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString fullPath = m_dir->filePath(path);

    try {
        IniFile(fullPath).writeString(QStringLiteral("ComPort"), QStringLiteral("Port"), value);
        QFAIL("no SettingsFileError");
    } catch (const SettingsFileError &e) {
        const QString prefix = QString::fromUtf8("Не удалось записать файл настроек ") + fullPath +
                               QStringLiteral(": ");
        // The text must be the prefix with the full path, followed by some reason whose wording is
        // left open.
        QVERIFY2(e.text().startsWith(prefix), qPrintable(e.text()));
        QVERIFY2(e.text().size() > prefix.size(), "no reason given");
    }
    // Asks for isFile() rather than exists(), because in the "path is a folder" row something does
    // exist at that path.
    QVERIFY(!QFileInfo(fullPath).isFile());
    QFile::setPermissions(m_dir->filePath(QStringLiteral("locked")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file that cannot be read must not be replaced by one holding only the key.
void TestIniFile::writeString_unreadableFileIsKept() {
    if (!permissionsApply())
        QSKIP("file permissions do not apply to this user");

    const QByteArray content("[Other]\nA=1\n");
    writeBytes(iniPath(), content);
    // Writing stays permitted while reading is not, so the file mode alone would not prevent an
    // overwrite; the write has to be refused because the old content could not be read.
    QVERIFY(QFile::setPermissions(iniPath(), QFileDevice::WriteOwner));
    QVERIFY_THROWS_EXCEPTION(SettingsFileError,
                             IniFile(iniPath()).writeString(QStringLiteral("ComPort"),
                                                            QStringLiteral("Port"),
                                                            QStringLiteral("COM3")));
    // Without read permission readBytes() would return an empty array and the comparison below
    // would fail.
    QVERIFY(QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readBytes(iniPath()), content);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
