#pragma once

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

    QString path() const { return m_path; }

    // The value of section/key, trimmed of surrounding blanks; nullopt when
    // the file, the section or the key is missing.
    std::optional<QString> readString(const QString &section, const QString &key) const;

    // Writes section/key = value and flushes it to disk.
    // Throws SettingsFileError naming the file when it cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);

private:
    QString m_path;
};
