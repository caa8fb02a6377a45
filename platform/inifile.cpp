#include "platform/inifile.h"

#include "platform/errors.h"
#include "platform/wholefile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <cstring>
#include <utility>

// The file is handled as bytes so that whatever it holds besides the one
// value written (a BOM, text in another encoding, odd line ends) goes back
// to disk unchanged; names are compared where they stand, so reading a
// large file costs one pass and no text per line.
namespace {

using IniLine = IniFile::Line;

const QByteArray utf8Bom("\xEF\xBB\xBF");

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isAscii(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

IniLine parseLine(const QByteArray &data, qsizetype start, qsizetype contentEnd, qsizetype end) {
    IniLine line;
    line.contentEnd = contentEnd;
    line.end = end;

    const char *bytes = data.constData();
    qsizetype first = start;
    qsizetype last = contentEnd;
    while (first < last && isBlank(bytes[first]))
        ++first;
    while (last > first && isBlank(bytes[last - 1]))
        --last;
    if (first == last)
        return line;

    const char lead = bytes[first];
    if (lead == ';' || lead == '#')
        return line;
    if (lead == '[') {
        if (bytes[last - 1] == ']' && last - first >= 2) {
            qsizetype nameStart = first + 1;
            qsizetype nameEnd = last - 1;
            while (nameStart < nameEnd && isBlank(bytes[nameStart]))
                ++nameStart;
            while (nameEnd > nameStart && isBlank(bytes[nameEnd - 1]))
                --nameEnd;
            line.kind = IniLine::Kind::Section;
            line.nameStart = nameStart;
            line.nameEnd = nameEnd;
        }
        return line;
    }

    // Only within this line: a search past it would make many lines without
    // '=' cost the square of the file.
    const char *equalsAt =
            static_cast<const char *>(std::memchr(bytes + first, '=', size_t(last - first)));
    if (!equalsAt)
        return line;
    const qsizetype equals = equalsAt - bytes;
    qsizetype keyEnd = equals;
    while (keyEnd > first && isBlank(bytes[keyEnd - 1]))
        --keyEnd;
    if (keyEnd == first)
        return line;
    line.kind = IniLine::Kind::Key;
    line.nameStart = first;
    line.nameEnd = keyEnd;
    line.valueStart = equals + 1;
    while (line.valueStart < last && isBlank(bytes[line.valueStart]))
        ++line.valueStart;
    line.valueEnd = qMax(last, line.valueStart);
    return line;
}

// Calls visit(line) for each line in order until it returns false. Nothing
// is kept per line, so a large file costs one pass and no memory.
template <class Visit> void scanLines(const QByteArray &data, Visit visit) {
    const char *bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype pos = data.startsWith(utf8Bom) ? utf8Bom.size() : 0;
    while (pos < size) {
        qsizetype contentEnd = pos;
        while (contentEnd < size && bytes[contentEnd] != '\n' && bytes[contentEnd] != '\r')
            ++contentEnd;
        qsizetype end = contentEnd;
        if (end < size) {
            if (bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
                end += 2;
            else
                ++end;
        }
        if (!visit(parseLine(data, pos, contentEnd, end)))
            return;
        pos = end;
    }
}

QByteArray dominantLineEnd(const QByteArray &data) {
    int lf = 0;
    int crlf = 0;
    int cr = 0;
    scanLines(data, [&](const IniLine &line) {
        const qsizetype length = line.end - line.contentEnd;
        if (length == 2)
            ++crlf;
        else if (length == 1 && data.at(line.contentEnd) == '\n')
            ++lf;
        else if (length == 1)
            ++cr;
        return true;
    });
    if (crlf > lf && crlf >= cr)
        return QByteArrayLiteral("\r\n");
    if (cr > lf && cr > crlf)
        return QByteArrayLiteral("\r");
    return QByteArrayLiteral("\n");
}

[[noreturn]] void throwWriteError(const QString &path, const QString &reason) {
    throw SettingsFileError(
            QStringLiteral("Не удалось записать файл настроек %1: %2").arg(path, reason));
}

bool hasLineBreak(const QString &text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Names and values that could not be read back as the same section and key.
bool isWritable(const QString &section, const QString &key, const QString &value) {
    return !section.isEmpty() && !section.contains(QLatin1Char(']')) && !key.isEmpty() &&
           !key.contains(QLatin1Char('=')) && !hasLineBreak(section) && !hasLineBreak(key) &&
           !hasLineBreak(value);
}

// The settings file of an installed program lives in the user's
// configuration folder, which the first write makes (with the configuration
// folder itself on a fresh account). Elsewhere a missing folder means a
// wrong path and is reported.
void makeFolderInUserConfig(const QString &path) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty() || QFileInfo::exists(folder))
        return;
    const QString base = QDir::cleanPath(config);
    if (folder == base || folder.startsWith(base + QLatin1Char('/')))
        QDir().mkpath(folder);
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

IniFile::~IniFile() = default;

bool IniFile::sameName(const Line &line, const QString &name) const {
    const char *bytes = m_data.constData() + line.nameStart;
    const qsizetype length = line.nameEnd - line.nameStart;
    // ASCII names, the usual ones, are compared where they stand: a large
    // file of other keys costs no conversion per line.
    if (isAscii(name)) {
        if (length != name.size())
            return false;
        for (qsizetype i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x80 || asciiLower(char(c)) != asciiLower(char(name.at(i).unicode())))
                return false;
        }
        return true;
    }
    return QString::fromUtf8(bytes, length).compare(name, Qt::CaseInsensitive) == 0;
}

// The first key line named `key` in any section named `section`. Reading
// and writing both use it, so a write replaces the very line that a read
// returns.
std::optional<IniFile::Line> IniFile::findKey(const QString &section, const QString &key) const {
    std::optional<Line> found;
    bool inSection = false;
    scanLines(m_data, [&](const Line &line) {
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line, section);
        else if (inSection && line.kind == Line::Kind::Key && sameName(line, key))
            found = line;
        return !found;
    });
    return found;
}

bool IniFile::load(QString *error) {
    m_data.clear();
    if (!QFileInfo::exists(m_path))
        return true;
    FileContent content = readWholeFile(m_path, MaxBytes);
    if (!content.bytes) {
        if (error)
            *error = content.error;
        return false;
    }
    m_data = std::move(*content.bytes);
    return true;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const {
    const auto line = findKey(section, key);
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(m_data.mid(line->valueStart, line->valueEnd - line->valueStart));
}

QList<QPair<QString, QString>> IniFile::entries(const QString &section) const {
    QList<QPair<QString, QString>> list;
    bool inSection = false;
    scanLines(m_data, [&](const Line &line) {
        if (line.kind == Line::Kind::Section) {
            inSection = sameName(line, section);
        } else if (inSection && line.kind == Line::Kind::Key) {
            list.append(
                    {QString::fromUtf8(m_data.mid(line.nameStart, line.nameEnd - line.nameStart)),
                     QString::fromUtf8(
                             m_data.mid(line.valueStart, line.valueEnd - line.valueStart))});
        }
        return true;
    });
    return list;
}

std::optional<QString> IniFile::readString(const QString &section, const QString &key) {
    if (!load())
        return std::nullopt;
    return value(section, key);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value) {
    if (!isWritable(section, key, value))
        throwWriteError(m_path, QStringLiteral("недопустимое имя раздела, ключа или значение"));

    QString reason;
    if (!load(&reason))
        throwWriteError(m_path, reason);

    QByteArray data = m_data;
    const QByteArray valueBytes = value.toUtf8();
    if (const auto line = findKey(section, key)) {
        data.replace(line->valueStart, line->valueEnd - line->valueStart, valueBytes);
    } else {
        const QByteArray lineEnd = dominantLineEnd(data);
        const QByteArray keyLine = key.toUtf8() + '=' + valueBytes;

        // The last key line of the first section of that name, or the
        // section line itself.
        std::optional<Line> after;
        bool inSection = false;
        scanLines(data, [&](const Line &line) {
            if (line.kind == Line::Kind::Section) {
                if (after)
                    return false;
                inSection = sameName(line, section);
                if (inSection)
                    after = line;
            } else if (inSection && line.kind == Line::Kind::Key) {
                after = line;
            }
            return true;
        });
        if (after) {
            // A last line without a line end keeps going without one.
            if (after->end > after->contentEnd)
                data.insert(after->end, keyLine + lineEnd);
            else
                data.insert(after->end, lineEnd + keyLine);
        } else {
            if (!data.isEmpty() && data != utf8Bom && !data.endsWith('\n') && !data.endsWith('\r'))
                data += lineEnd;
            data += '[' + section.toUtf8() + ']' + lineEnd + keyLine + lineEnd;
        }
    }

    makeFolderInUserConfig(m_path);
    // A folder that takes no new files still lets the file itself be written.
    if (!saveWholeFile(m_path, data, &reason, true))
        throwWriteError(m_path, reason);
    m_data = data;
}
