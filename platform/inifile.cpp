#include "platform/inifile.h"

#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace {

// The file is handled as bytes so that whatever it holds besides the one
// value written (a BOM, text in another encoding, odd line ends) goes back
// to disk unchanged; only names are decoded, for comparison.
struct IniLine {
    enum class Kind { Other, Section, Key };

    Kind kind = Kind::Other;
    QString name;               // section or key name
    qsizetype start = 0;
    qsizetype valueStart = 0;   // value bytes, blanks around excluded
    qsizetype valueEnd = 0;
    qsizetype contentEnd = 0;   // where the line end begins
    qsizetype end = 0;          // after the line end
};

const QByteArray utf8Bom("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool sameName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

IniLine parseLine(const QByteArray &data, qsizetype start, qsizetype contentEnd, qsizetype end)
{
    IniLine line;
    line.start = start;
    line.contentEnd = contentEnd;
    line.end = end;

    qsizetype first = start;
    qsizetype last = contentEnd;
    while (first < last && isBlank(data.at(first)))
        ++first;
    while (last > first && isBlank(data.at(last - 1)))
        --last;
    if (first == last)
        return line;

    const char lead = data.at(first);
    if (lead == ';' || lead == '#')
        return line;
    if (lead == '[') {
        if (data.at(last - 1) == ']' && last - first >= 2) {
            qsizetype nameStart = first + 1;
            qsizetype nameEnd = last - 1;
            while (nameStart < nameEnd && isBlank(data.at(nameStart)))
                ++nameStart;
            while (nameEnd > nameStart && isBlank(data.at(nameEnd - 1)))
                --nameEnd;
            line.kind = IniLine::Kind::Section;
            line.name = QString::fromUtf8(data.mid(nameStart, nameEnd - nameStart));
        }
        return line;
    }

    const qsizetype equals = data.indexOf('=', first);
    if (equals < 0 || equals >= last)
        return line;
    qsizetype keyEnd = equals;
    while (keyEnd > first && isBlank(data.at(keyEnd - 1)))
        --keyEnd;
    if (keyEnd == first)
        return line;
    line.kind = IniLine::Kind::Key;
    line.name = QString::fromUtf8(data.mid(first, keyEnd - first));
    line.valueStart = equals + 1;
    while (line.valueStart < last && isBlank(data.at(line.valueStart)))
        ++line.valueStart;
    line.valueEnd = qMax(last, line.valueStart);
    return line;
}

QList<IniLine> parseLines(const QByteArray &data)
{
    QList<IniLine> lines;
    qsizetype pos = data.startsWith(utf8Bom) ? utf8Bom.size() : 0;
    while (pos < data.size()) {
        qsizetype contentEnd = pos;
        while (contentEnd < data.size() && data.at(contentEnd) != '\n' && data.at(contentEnd) != '\r')
            ++contentEnd;
        qsizetype end = contentEnd;
        if (end < data.size()) {
            if (data.at(end) == '\r' && end + 1 < data.size() && data.at(end + 1) == '\n')
                end += 2;
            else
                ++end;
        }
        lines.append(parseLine(data, pos, contentEnd, end));
        pos = end;
    }
    return lines;
}

// Index of the first key line named `key` in any section named `section`,
// or -1. Reading and writing both use it, so a write replaces the very line
// that a read returns.
qsizetype findKey(const QList<IniLine> &lines, const QString &section, const QString &key)
{
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine &line = lines.at(i);
        if (line.kind == IniLine::Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == IniLine::Kind::Key && sameName(line.name, key))
            return i;
    }
    return -1;
}

QByteArray dominantLineEnd(const QByteArray &data, const QList<IniLine> &lines)
{
    int lf = 0;
    int crlf = 0;
    int cr = 0;
    for (const IniLine &line : lines) {
        const qsizetype length = line.end - line.contentEnd;
        if (length == 2)
            ++crlf;
        else if (length == 1 && data.at(line.contentEnd) == '\n')
            ++lf;
        else if (length == 1)
            ++cr;
    }
    if (crlf > lf && crlf >= cr)
        return QByteArrayLiteral("\r\n");
    if (cr > lf && cr > crlf)
        return QByteArrayLiteral("\r");
    return QByteArrayLiteral("\n");
}

[[noreturn]] void throwWriteError(const QString &path, const QString &reason)
{
    throw SettingsFileError(QStringLiteral("Не удалось записать файл настроек %1: %2")
                                .arg(path, reason));
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Names and values that could not be read back as the same section and key.
bool isWritable(const QString &section, const QString &key, const QString &value)
{
    return !section.isEmpty() && !section.contains(QLatin1Char(']')) && !key.isEmpty()
        && !key.contains(QLatin1Char('=')) && !hasLineBreak(section) && !hasLineBreak(key)
        && !hasLineBreak(value);
}

// The settings file of an installed program lives in the user's
// configuration folder, which the first write makes (with the configuration
// folder itself on a fresh account). Elsewhere a missing folder means a
// wrong path and is reported.
void makeFolderInUserConfig(const QString &path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    const QString config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty() || QFileInfo::exists(folder))
        return;
    const QString base = QDir::cleanPath(config);
    if (folder == base || folder.startsWith(base + QLatin1Char('/')))
        QDir().mkpath(folder);
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
}

std::optional<QString> IniFile::readString(const QString &section, const QString &key) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    const QList<IniLine> lines = parseLines(data);
    const qsizetype index = findKey(lines, section, key);
    if (index < 0)
        return std::nullopt;
    const IniLine &line = lines.at(index);
    return QString::fromUtf8(data.mid(line.valueStart, line.valueEnd - line.valueStart));
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    if (!isWritable(section, key, value))
        throwWriteError(m_path, QStringLiteral("недопустимое имя раздела, ключа или значение"));

    QByteArray data;
    if (QFileInfo::exists(m_path)) {
        QFile existing(m_path);
        if (!existing.open(QIODevice::ReadOnly))
            throwWriteError(m_path, existing.errorString());
        data = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            throwWriteError(m_path, existing.errorString());
    }

    const QList<IniLine> lines = parseLines(data);
    const QByteArray valueBytes = value.toUtf8();
    const qsizetype keyIndex = findKey(lines, section, key);
    if (keyIndex >= 0) {
        const IniLine &line = lines.at(keyIndex);
        data.replace(line.valueStart, line.valueEnd - line.valueStart, valueBytes);
    } else {
        const QByteArray lineEnd = dominantLineEnd(data, lines);
        const QByteArray keyLine = key.toUtf8() + '=' + valueBytes;

        qsizetype sectionIndex = -1;
        for (qsizetype i = 0; i < lines.size() && sectionIndex < 0; ++i) {
            if (lines.at(i).kind == IniLine::Kind::Section && sameName(lines.at(i).name, section))
                sectionIndex = i;
        }
        if (sectionIndex >= 0) {
            qsizetype after = sectionIndex;
            for (qsizetype i = sectionIndex + 1;
                 i < lines.size() && lines.at(i).kind != IniLine::Kind::Section; ++i) {
                if (lines.at(i).kind == IniLine::Kind::Key)
                    after = i;
            }
            const IniLine &line = lines.at(after);
            // A last line without a line end keeps going without one.
            if (line.end > line.contentEnd)
                data.insert(line.end, keyLine + lineEnd);
            else
                data.insert(line.end, lineEnd + keyLine);
        } else {
            if (!data.isEmpty() && data != utf8Bom && !data.endsWith('\n') && !data.endsWith('\r'))
                data += lineEnd;
            data += '[' + section.toUtf8() + ']' + lineEnd + keyLine + lineEnd;
        }
    }

    makeFolderInUserConfig(m_path);
    QSaveFile file(m_path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        throwWriteError(m_path, file.errorString());
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throwWriteError(m_path, reason);
    }
    if (!file.commit())
        throwWriteError(m_path, file.errorString());
}
