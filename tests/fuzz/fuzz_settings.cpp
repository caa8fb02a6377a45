// libFuzzer over the settings file: the input is the file's bytes, read as
// the window and the command line read it (IniFile from a file on disk),
// then taken by the serial port and the exchange settings, then one key
// written. The harness reads the lines with its own reading of the format
// and checks:
//
// - the file loads (it is a regular file, far below the limit);
// - every value looked up is the one the harness finds: the first key of
//   that name in a section of that name, trimmed of blanks (a value that was
//   in the input), or none;
// - [Ports] lists every key line of its sections, in order;
// - the port name is the file's Port or "COM1", the device is its [Ports]
//   entry, /dev/ttyS<n-1> for COMn, or the name itself; the line settings
//   are from their allowed sets;
// - a device name that is empty or holds a control character is refused by
//   open() with its message, before anything is opened (other names are
//   never opened here);
// - writing Port in [ComPort] makes it read back as written and changes no
//   other value.
//
// A violation prints the input and aborts; libFuzzer keeps it.
#include "device/exchangesettings.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/serialport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

QByteArray g_input;

[[noreturn]] void fail(const char *format, ...) {
    std::fprintf(stderr, "\nfuzz_settings: VIOLATION: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(
            stderr, "\n  file: \"%s\"\n",
            QString::fromLatin1(g_input.toPercentEncoding(" []=;#")).toLocal8Bit().constData());
    std::abort();
}

// One line as the harness reads it.
struct Line {
    enum Kind {
        Other,
        Section,
        Key
    } kind = Other;
    QByteArray name;
    QByteArray value;
};

QByteArray trimmedBlanks(QByteArray b) {
    while (!b.isEmpty() && (b.front() == ' ' || b.front() == '\t'))
        b.remove(0, 1);
    while (!b.isEmpty() && (b.back() == ' ' || b.back() == '\t'))
        b.chop(1);
    return b;
}

// Lines end at CR LF, CR or LF; a UTF-8 byte order mark at the start is no
// part of the first line; ';' and '#' begin comments; "[name]" is a section,
// "name=value" a key, blanks around names and values not counted.
QList<Line> linesOf(QByteArray data) {
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QList<QByteArray> raw;
    QByteArray current;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\r' || c == '\n') {
            raw << current;
            current.clear();
            if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        raw << current;

    QList<Line> lines;
    for (const QByteArray &r : raw) {
        const QByteArray t = trimmedBlanks(r);
        Line line;
        if (t.isEmpty() || t.front() == ';' || t.front() == '#') {
        } else if (t.front() == '[') {
            if (t.size() >= 2 && t.back() == ']') {
                line.kind = Line::Section;
                line.name = trimmedBlanks(t.mid(1, t.size() - 2));
            }
        } else if (const auto equals = t.indexOf('='); equals >= 0) {
            const QByteArray name = trimmedBlanks(t.left(equals));
            if (!name.isEmpty()) {
                line.kind = Line::Key;
                line.name = name;
                line.value = trimmedBlanks(t.mid(equals + 1));
            }
        }
        lines << line;
    }
    return lines;
}

bool isAscii(const QString &text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Names match without regard to case: ASCII letters as they stand; a name
// asked for with other letters by Qt's comparison of texts.
bool sameName(const QByteArray &inFile, const QString &asked) {
    if (isAscii(asked)) {
        if (inFile.size() != asked.size())
            return false;
        for (qsizetype i = 0; i < inFile.size(); ++i) {
            const auto c = uchar(inFile.at(i));
            if (c >= 0x80 || QChar(c).toLower() != asked.at(i).toLower())
                return false;
        }
        return true;
    }
    return QString::fromUtf8(inFile).compare(asked, Qt::CaseInsensitive) == 0;
}

std::optional<QString> expectedValue(const QList<Line> &lines, const QString &section,
                                     const QString &key) {
    bool in = false;
    for (const Line &line : lines) {
        if (line.kind == Line::Section)
            in = sameName(line.name, section);
        else if (in && line.kind == Line::Key && sameName(line.name, key))
            return QString::fromUtf8(line.value);
    }
    return std::nullopt;
}

QString shown(const std::optional<QString> &value) {
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("(none)");
}

struct Query {
    QString section;
    QString key;
};

// What the program asks for, and up to eight names of the file itself.
QList<Query> queriesFor(const QList<Line> &lines) {
    QList<Query> queries;
    for (const char *key :
         {"Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits", "Parity", "FlowControl"})
        queries.append({QStringLiteral("ComPort"), QLatin1String(key)});
    for (const char *key : {"COM1", "COM2", "com3"})
        queries.append({QStringLiteral("Ports"), QLatin1String(key)});
    queries.append({QStringLiteral("Exchange"), QStringLiteral("Fast")});
    queries.append({QStringLiteral("Exchange"), QStringLiteral("QuietGap")});
    QString section;
    int taken = 0;
    for (const Line &line : lines) {
        if (line.kind == Line::Section)
            section = QString::fromUtf8(line.name);
        else if (line.kind == Line::Key && !section.isNull() && taken++ < 8)
            queries.append({section, QString::fromUtf8(line.name)});
    }
    return queries;
}

void checkValues(const IniFile &ini, const QList<Line> &lines, const QList<Query> &queries,
                 const char *when) {
    for (const Query &q : queries) {
        const auto expected = expectedValue(lines, q.section, q.key);
        const auto got = ini.value(q.section, q.key);
        if (got != expected)
            fail("%s: [%s] %s reads %s, the file says %s", when, qPrintable(q.section),
                 qPrintable(q.key), qPrintable(shown(got)), qPrintable(shown(expected)));
    }
}

// "COM" and a number from 1 within 32 bits.
std::optional<int> comNumber(const QString &name) {
    static const QRegularExpression re(QStringLiteral("\\A[Cc][Oo][Mm]([0-9]+)\\z"));
    const auto m = re.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = m.captured(1).toLongLong(&ok);
    if (!ok || n < 1 || n > 2147483647)
        return std::nullopt;
    return int(n);
}

bool refusedName(const QString &device) {
    if (device.isEmpty())
        return true;
    for (const QChar c : device) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return true;
    }
    return false;
}

void checkPort(const IniFile &ini, const QList<Line> &lines, const QString &path) {
    SerialPort port;
    port.setDeviceMapFile(path);
    port.loadSettings(ini);
    const auto portValue = expectedValue(lines, QStringLiteral("ComPort"), QStringLiteral("Port"));
    const QString name = portValue.value_or(QStringLiteral("COM1"));
    if (port.port() != name)
        fail("the port is \"%s\", the file says \"%s\"", qPrintable(port.port()), qPrintable(name));

    const PortSettings s = port.settings();
    if (s.baudRate <= 0)
        fail("baud rate %d", s.baudRate);
    if (s.dataBits < 5 || s.dataBits > 8)
        fail("%d data bits", s.dataBits);
    const auto dataBits =
            expectedValue(lines, QStringLiteral("ComPort"), QStringLiteral("DataBits"));
    if (dataBits &&
        s.dataBits != (QStringList{"5", "6", "7"}.contains(*dataBits) ? dataBits->toInt() : 8))
        fail("DataBits \"%s\" gave %d", qPrintable(*dataBits), s.dataBits);

    QString device = name;
    const auto mapped = expectedValue(lines, QStringLiteral("Ports"), name);
    if (!name.isEmpty() && mapped && !mapped->isEmpty())
        device = *mapped;
    else if (const auto n = comNumber(name))
        device = QStringLiteral("/dev/ttyS%1").arg(*n - 1);
    if (port.devicePath() != device)
        fail("the device is \"%s\", expected \"%s\"", qPrintable(port.devicePath()),
             qPrintable(device));

    if (refusedName(device)) {
        try {
            port.open();
            fail("the device \"%s\" was opened", qPrintable(device));
        } catch (const SerialError &error) {
            if (!error.text().startsWith(QStringLiteral("Недопустимое имя устройства «")))
                fail("the device \"%s\" was not refused by its name: %s", qPrintable(device),
                     qPrintable(error.text()));
        }
        if (port.connected())
            fail("the port is open after a refusal");
    }

    const ExchangeSettings exchange = ExchangeSettings::read(ini);
    if (exchange.quietGapMs < 0 || exchange.quietGapMs > 1000)
        fail("quiet gap %d ms", exchange.quietGapMs);
    const bool fast = expectedValue(lines, QStringLiteral("Exchange"), QStringLiteral("Fast")) ==
                      QStringLiteral("1");
    if ((exchange.pacing == Pacing::Fast) != fast)
        fail("fast exchange %d, expected %d", int(exchange.pacing == Pacing::Fast), int(fast));
}

void run(const QByteArray &input, const QString &path) {
    g_input = input;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
            file.write(input) != input.size())
            std::abort(); // the harness's own folder
    }
    IniFile ini(path);
    QString error;
    if (!ini.load(&error))
        fail("the file did not load: %s", qPrintable(error));
    const QList<Line> lines = linesOf(input);
    const QList<Query> queries = queriesFor(lines);
    checkValues(ini, lines, queries, "read");

    QList<QPair<QString, QString>> ports;
    bool in = false;
    for (const Line &line : lines) {
        if (line.kind == Line::Section)
            in = sameName(line.name, QStringLiteral("Ports"));
        else if (in && line.kind == Line::Key)
            ports.append({QString::fromUtf8(line.name), QString::fromUtf8(line.value)});
    }
    if (ini.entries(QStringLiteral("Ports")) != ports)
        fail("[Ports] lists %d entries, the file has %d",
             int(ini.entries(QStringLiteral("Ports")).size()), int(ports.size()));

    checkPort(ini, lines, path);

    try {
        IniFile(path).writeString(QStringLiteral("ComPort"), QStringLiteral("Port"),
                                  QStringLiteral("COM7"));
    } catch (const SettingsFileError &e) {
        fail("the write failed: %s", qPrintable(e.text()));
    }
    IniFile after(path);
    if (!after.load(&error))
        fail("the written file did not load: %s", qPrintable(error));
    if (after.value(QStringLiteral("ComPort"), QStringLiteral("Port")) != QStringLiteral("COM7"))
        fail("Port reads %s after it was written",
             qPrintable(shown(after.value(QStringLiteral("ComPort"), QStringLiteral("Port")))));
    QList<Query> others;
    for (const Query &q : queries) {
        if (!(sameName("ComPort", q.section) && sameName("Port", q.key)))
            others.append(q);
    }
    checkValues(after, lines, others, "after writing Port");
}

QString g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int argc = 1;
    static char name[] = "fuzz_settings";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = new QCoreApplication(argc, argv);
    (void)application;
    // One file, rewritten for every input, in memory where the system has it.
    const QString folder =
            QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_path = QStringLiteral("%1/fuzz_settings-%2.INI").arg(folder).arg(::getpid());
    std::atexit([] { QFile::remove(g_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), g_path);
    return 0;
}
