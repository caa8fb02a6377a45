#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// INI text file: "[Section]" lines followed by "key=value" lines.
// Section and key names match regardless of letter case.
//
// Reading takes the first matching key of the first matching section.
// Writing one key changes only that key's line (or adds one line at the
// end of the section, or adds the section at the end of the file) and keeps
// every other byte as it was: comments, other sections, order, line ends,
// blank lines. A missing file is created holding just the section and the key;
// a missing folder only inside the user's configuration folder.
// The file is read as UTF-8.
class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();

    QString path() const { return m_path; }

    // The longest file read: far beyond any settings file, short of what
    // would strain the memory.
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    // Reads and parses the whole file once; lookups then use that content.
    // A missing file reads as empty. False, with the reason, when the file
    // exists but cannot be read, is no file (a device, a folder) or is
    // longer than MaxBytes.
    bool load(QString *error = nullptr);

    // The value of section/key in the loaded content, trimmed of surrounding
    // blanks; nullopt when the section or the key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Every key of the section(s) so named with its value, in file order.
    QList<QPair<QString, QString>> entries(const QString &section) const;

    // load() and value() in one; nullopt also when the file cannot be read.
    std::optional<QString> readString(const QString &section, const QString &key);

    // Writes section/key = value and flushes it to disk: the file is read
    // afresh, that one value changed, and the whole written back. The
    // loaded content is then the written one.
    // Throws SettingsFileError naming the file when it cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);

    struct Line {
        enum class Kind {
            Other,
            Section,
            Key
        };

        Kind kind = Kind::Other;
        qsizetype nameStart = 0; // section or key name
        qsizetype nameEnd = 0;
        qsizetype valueStart = 0; // value bytes, blanks around excluded
        qsizetype valueEnd = 0;
        qsizetype contentEnd = 0; // where the line end begins
        qsizetype end = 0;        // after the line end
    };

private:
    std::optional<Line> findKey(const QString &section, const QString &key) const;
    bool sameName(const Line &line, const QString &name) const;

    QString m_path;
    QByteArray m_data;
};
