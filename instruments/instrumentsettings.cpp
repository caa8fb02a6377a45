/*
 * Reads one instrument's section of an INI file and builds the line and driver objects from it.
 * read() gathers the faults of all the keys it looks at before it answers, so the user sees them
 * together; an absent key leaves its default. makeReferenceSource() and makeOutputMeter() then
 * require an address and a driver they know, and give the driver a line from makeInstrumentLine().
 * An instrument without an address therefore passes read() and is refused only when its driver is
 * to be made.
 */
#include "instruments/instrumentsettings.h"

#include "instruments/calibrator5500.h"
#include "instruments/scpimeter.h"
#include "instruments/serialinstrumentline.h"
#include "instruments/tcpinstrumentline.h"
#include "platform/escapes.h"
#include "platform/inifile.h"

#include <QStringList>

#include <functional>

namespace {

QString quoted(const QString &text) {
    return QStringLiteral("«%1»").arg(escapedText(text));
}

bool same(const QString &text, const char *word) {
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A whole decimal number within [low, high].
std::optional<int> wholeNumber(const QString &text, int low, int high) {
    // Nine digits reach at most 999999999, which fits an int, so toInt() below cannot overflow.
    // The limit counts leading zeros too.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    // Signs, spaces and digits of other scripts are refused: "-5" and "9 600" are not numbers
    // here.
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
    const int n = text.toInt();
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

namespace {

using Lookup = std::function<std::optional<QString>(const QString &key)>;
using Fault = std::function<void(const QString &key, const QString &value, const QString &why)>;

// The serial line's keys, onto the calibrator's factory settings.
void readLine(const Lookup &value, const Fault &fault, PortSettings &line) {
    // The pattern for all the keys below: an absent key leaves the field as it came in, and a bad
    // value is reported and leaves it as well. The reading goes on after a fault, so several can
    // be collected.
    if (const auto baud = value(InstrumentKeys::Baud)) {
        if (const auto n = wholeNumber(*baud, 50, 4000000))
            line.baudRate = *n;
        else
            fault(InstrumentKeys::Baud, *baud, QStringLiteral("ожидается скорость в бодах, 50 … 4000000"));
    }
    if (const auto bits = value(InstrumentKeys::DataBits)) {
        if (const auto n = wholeNumber(*bits, 7, 8))
            line.dataBits = *n;
        else
            fault(InstrumentKeys::DataBits, *bits, QStringLiteral("ожидается 7 или 8"));
    }
    if (const auto parity = value(InstrumentKeys::Parity)) {
        if (same(*parity, "none"))
            line.parity = PortSettings::Parity::None;
        else if (same(*parity, "odd"))
            line.parity = PortSettings::Parity::Odd;
        else if (same(*parity, "even"))
            line.parity = PortSettings::Parity::Even;
        else
            fault(InstrumentKeys::Parity, *parity, QStringLiteral("ожидается none, odd или even"));
    }
    if (const auto stop = value(InstrumentKeys::StopBits)) {
        // Compared as text, not as a number, so "01" and "1.5" are faults.
        if (*stop == QLatin1String("1"))
            line.stopBits = PortSettings::StopBits::One;
        else if (*stop == QLatin1String("2"))
            line.stopBits = PortSettings::StopBits::Two;
        else
            fault(InstrumentKeys::StopBits, *stop, QStringLiteral("ожидается 1 или 2"));
    }
    if (const auto flow = value(InstrumentKeys::FlowControl)) {
        // The file names the signals or characters used; the port settings know them as software
        // and hardware flow control.
        if (same(*flow, "xonxoff"))
            line.flowControl = PortSettings::FlowControl::Software;
        else if (same(*flow, "rtscts"))
            line.flowControl = PortSettings::FlowControl::Hardware;
        else if (same(*flow, "none"))
            line.flowControl = PortSettings::FlowControl::None;
        else
            fault(InstrumentKeys::FlowControl, *flow,
                  QStringLiteral("ожидается xonxoff, rtscts или none"));
    }
}

// Shared by both timeouts: timeoutMs comes in holding the default and is replaced only by a value
// in range. Zero is refused, so a configured time is at least 1 ms.
void readTimeout(const Lookup &value, const Fault &fault, const QString &key, int &timeoutMs) {
    if (const auto text = value(key)) {
        if (const auto n = wholeNumber(*text, 1, InstrumentSettings::MaxTimeoutMs))
            timeoutMs = *n;
        else
            fault(key, *text,
                  QStringLiteral("ожидается время в мс, 1 … %1").arg(InstrumentSettings::MaxTimeoutMs));
    }
}

} // namespace

std::optional<InstrumentSettings> InstrumentSettings::read(const IniFile &ini,
                                                           const QString &section,
                                                           QString *error) {
    InstrumentSettings s;
    s.section = section;
    // The section's name chooses the default driver: "Meter" in any case gets scpi, every other
    // section 5500A. A Driver key below overrides it.
    s.driver = same(section, "Meter") ? QStringLiteral("scpi") : QStringLiteral("5500A");
    QStringList faults;
    // Holds references to section and faults, so it must not outlive this call; it is only lent to
    // the readers below.
    const Fault fault = [&](const QString &key, const QString &value, const QString &why) {
        faults.append(QStringLiteral("[%1] %2: %3 — %4").arg(section, key, quoted(value), why));
    };
    const Lookup value = [&](const QString &key) { return ini.value(section, key); };

    // An empty address counts as not set, the same as a missing key, and is no fault here.
    if (const auto address = value(InstrumentKeys::Address); address && !address->isEmpty()) {
        QString why;
        s.address = InstrumentAddress::parse(*address, &why);
        // Added directly and not through fault(), because the reason from parse() already quotes a
        // refused address.
        if (!s.address)
            faults.append(QStringLiteral("[%1] %2: %3").arg(section, InstrumentKeys::Address, why));
    }
    // The name is taken unchecked; the function that makes the driver decides whether it knows it.
    if (const auto driver = value(InstrumentKeys::Driver); driver && !driver->isEmpty())
        s.driver = *driver;
    readLine(value, fault, s.line);
    readTimeout(value, fault, InstrumentKeys::TimeoutMs, s.timeoutMs);
    readTimeout(value, fault, InstrumentKeys::OperateTimeoutMs, s.operateTimeoutMs);
    // All or nothing: a single fault withholds the settings, good values included. The faults are
    // joined one to a line.
    if (!faults.isEmpty()) {
        if (error)
            *error = faults.join(QLatin1Char('\n'));
        return std::nullopt;
    }
    return s;
}

std::unique_ptr<InstrumentLine> makeInstrumentLine(const InstrumentAddress &address,
                                                   const PortSettings &line,
                                                   const QString &deviceMapFile, QObject *parent) {
    // A socket has no use for the serial settings or the device map, so both are ignored for it.
    // Either kind gets the address as written, for its messages.
    if (address.kind == InstrumentAddress::Kind::Tcp)
        return std::make_unique<TcpInstrumentLine>(address.written, address.host, address.tcpPort,
                                                   parent);
    return std::make_unique<SerialInstrumentLine>(address.written, address.port, line,
                                                  deviceMapFile, parent);
}

std::unique_ptr<ReferenceSource> makeReferenceSource(const InstrumentSettings &settings,
                                                     const QString &deviceMapFile,
                                                     QString *error, QObject *parent) {
    auto refuse = [&](const QString &why) -> std::unique_ptr<ReferenceSource> {
        if (error)
            *error = why;
        return nullptr;
    };
    // Must come first: the address is an optional that is dereferenced below, and read() lets it
    // be empty.
    if (!settings.address)
        return refuse(QStringLiteral("[%1] %2: адрес калибратора не задан")
                              .arg(settings.section, InstrumentKeys::Address));
    if (!Calibrator5500::ofTheFamily(settings.driver))
        return refuse(QStringLiteral("[%1] %2: %3 — нет такого драйвера (есть 5500A: калибраторы "
                                     "5500A, 5520A, 5522A)")
                              .arg(settings.section, InstrumentKeys::Driver, quoted(settings.driver)));
    // The line is made without a parent, since the unique_ptr handed to the driver already owns
    // it. The two timeouts are passed by position: the ordinary reply time, then the operate time.
    return std::make_unique<Calibrator5500>(
            makeInstrumentLine(*settings.address, settings.line, deviceMapFile),
            Calibrator5500::Timeouts{settings.timeoutMs, settings.operateTimeoutMs}, parent);
}

std::unique_ptr<OutputMeter> makeOutputMeter(const InstrumentSettings &settings,
                                             const QString &deviceMapFile, QString *error,
                                             QObject *parent) {
    auto refuse = [&](const QString &why) -> std::unique_ptr<OutputMeter> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!settings.address)
        return refuse(QStringLiteral("[%1] %2: адрес мультиметра не задан")
                              .arg(settings.section, InstrumentKeys::Address));
    // Unlike the calibrator's family of names, just one name is accepted here, in any case.
    if (!same(settings.driver, "scpi"))
        return refuse(QStringLiteral("[%1] %2: %3 — нет такого драйвера (есть scpi)")
                              .arg(settings.section, InstrumentKeys::Driver, quoted(settings.driver)));
    // Only timeoutMs is passed on. An operate timeout in a meter's section is still checked by
    // read() but has no effect here.
    return std::make_unique<ScpiMeter>(
            makeInstrumentLine(*settings.address, settings.line, deviceMapFile), settings.timeoutMs,
            parent);
}
