/*
 * Runs one serial port over a QSerialPort. Settings come from an ini section and take effect at
 * the next open(), which resolves the port name to a device, opens it and applies them one by one.
 * Failures go two ways: open() throws SerialError, while a loss on an open port goes through
 * onError(), which closes the port and emits lost() once. m_lostReported keeps the two apart: it
 * is set while opening and cleared when open() succeeds. A wait on the port may run onError() and
 * so close it, which is why the methods check isOpen() again afterwards.
 */
#include "platform/serialport.h"

#include "platform/devicename.h"
#include "platform/errors.h"
#include "platform/escapes.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/serialdevice.h"
#include "platform/settingskeys.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QSerialPort>
#include <QtGlobal>

#include <climits>

namespace {

// Longest wait for a command to leave; commands are a few bytes long.
constexpr int writeTimeoutMs = 1000;

// The switch has no default label, so a compiler can warn when an enumerator is added; the return
// after it serves only a value outside the enum.
QSerialPort::Parity toQt(PortSettings::Parity parity) {
    switch (parity) {
    case PortSettings::Parity::None:
        return QSerialPort::NoParity;
    case PortSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case PortSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case PortSettings::Parity::Mark:
        return QSerialPort::MarkParity;
    case PortSettings::Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(PortSettings::StopBits stopBits) {
    switch (stopBits) {
    case PortSettings::StopBits::One:
        return QSerialPort::OneStop;
    case PortSettings::StopBits::OneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case PortSettings::StopBits::Two:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl toQt(PortSettings::FlowControl flowControl) {
    switch (flowControl) {
    case PortSettings::FlowControl::None:
        return QSerialPort::NoFlowControl;
    case PortSettings::FlowControl::Hardware:
        return QSerialPort::HardwareControl;
    case PortSettings::FlowControl::Software:
        return QSerialPort::SoftwareControl;
    }
    return QSerialPort::NoFlowControl;
}

// The wording is shared by description() and by the refusals open() throws, so a setting is called
// the same in both.
QString parityText(PortSettings::Parity parity) {
    switch (parity) {
    case PortSettings::Parity::None:
        return QStringLiteral("без контроля чётности");
    case PortSettings::Parity::Odd:
        return QStringLiteral("контроль нечётности");
    case PortSettings::Parity::Even:
        return QStringLiteral("контроль чётности");
    case PortSettings::Parity::Mark:
        return QStringLiteral("бит чётности Mark");
    case PortSettings::Parity::Space:
        return QStringLiteral("бит чётности Space");
    }
    return QString();
}

QString stopBitsText(PortSettings::StopBits stopBits) {
    switch (stopBits) {
    case PortSettings::StopBits::One:
        return QStringLiteral("1 стоповый бит");
    case PortSettings::StopBits::OneAndHalf:
        return QStringLiteral("1,5 стоповых бита");
    case PortSettings::StopBits::Two:
        return QStringLiteral("2 стоповых бита");
    }
    return QString();
}

QString flowControlText(PortSettings::FlowControl flowControl) {
    switch (flowControl) {
    case PortSettings::FlowControl::None:
        return QStringLiteral("без управления потоком");
    case PortSettings::FlowControl::Hardware:
        return QStringLiteral("аппаратное управление потоком");
    case PortSettings::FlowControl::Software:
        return QStringLiteral("программное управление потоком");
    }
    return QString();
}

// The baud rates the settings file may name, besides "Custom".
bool isListedBaudRate(const QString &text) {
    // The match is exact, blanks included. A rate missing here, such as 230400, has to come
    // through "Custom"; named directly it ends as 9600 in loadSettings().
    static const char *const rates[] = {
            "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",   "14400",
            "19200", "38400", "56000", "57600", "115200", "128000", "256000",
    };
    for (const char *rate : rates) {
        if (text == QLatin1String(rate))
            return true;
    }
    return false;
}

bool same(const QString &text, const char *word) {
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A zero wait moves what the driver holds into Qt's buffer; without it,
// bytes that arrived since the last return to the event loop stay unseen.
void pullReceived(QSerialPort &serial) {
    // The bound of 16 rounds keeps a device that sends without pause from holding the caller here.
    // A loss met during a wait closes the port through onError(), so isOpen() is tested each
    // round.
    for (int round = 0; round < 16 && serial.isOpen(); ++round) {
        if (!serial.waitForReadyRead(0))
            break;
    }
    // Running out of data is the normal end of the loop, and its timeout must not stay behind as
    // the port's error.
    if (serial.isOpen() && serial.error() == QSerialPort::TimeoutError)
        serial.clearError();
}

// Why the open port failed. A hung-up terminal (adapter pulled) reads as
// end of file, and Qt then shows whatever errno an earlier call left behind.
QString lossReason(const QSerialPort &serial) {
    if (hungUp(serial))
        return QStringLiteral("устройство отключено");
    return serial.errorString();
}

// Serves both the lock found before the open and the refusal after it. A holder "minicom, PID
// 1234" appears in brackets after the words on the other program; an empty one leaves no brackets.
QString busyText(const QString &where, const QString &holder) {
    return QStringLiteral("Не удалось открыть порт %1: порт занят другой программой%2."
                          " Закройте её и повторите.")
            .arg(where, holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder));
}

} // namespace

// The defaults of a plain line read "9600 бод, 8 бит данных, без контроля чётности, 1 стоповый
// бит, без управления потоком". The last arg() fills its three places in one pass.
QString PortSettings::description() const {
    return QStringLiteral("%1 бод, %2 бит данных, %3, %4, %5")
            .arg(baudRate)
            .arg(dataBits)
            .arg(parityText(parity), stopBitsText(stopBits), flowControlText(flowControl));
}

SerialPort::SerialPort(QObject *parent)
    : QObject(parent), m_serial(std::make_unique<QSerialPort>()) {
    // Signal to signal: Qt's notice is passed on as our own, with no buffering in between.
    connect(m_serial.get(), &QSerialPort::readyRead, this, &SerialPort::readyRead);
    connect(m_serial.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) {
                // Runs inside Qt's notifiers: nothing may be thrown from here.
                try {
                    // A slot connected directly to lost() runs inside this call, so what it throws
                    // is caught here as well.
                    onError(error);
                } catch (...) {
                    qWarning("SerialPort: exception in the handler of a port error");
                }
            });
}

SerialPort::~SerialPort() {
    // The port closes when m_serial goes; no loss report from a half-destroyed object.
    disconnect(m_serial.get(), nullptr, this, nullptr);
    m_serial->close();
}

QString SerialPort::devicePath() const {
    return device().path;
}

// Resolves m_port in three steps: a non-empty entry of the device map wins, then a COM name is
// turned into the system's device, and any other text is taken as the device itself. The origin
// goes along so that an error can say where the name was set.
SerialPort::Device SerialPort::device() const {
    if (portMapApplies() && !m_deviceMapFile.isEmpty() && !m_port.isEmpty()) {
        // A missing or empty entry is no mapping: the name goes on to the COM rule below.
        const std::optional<QString> mapped =
                IniFile(m_deviceMapFile).readString(SettingsKeys::Ports, m_port);
        if (mapped && !mapped->isEmpty())
            return {*mapped, QStringLiteral("ключ %1 раздела [Ports] файла настроек %2")
                                     .arg(m_port, QDir::toNativeSeparators(m_deviceMapFile))};
    }

    // Case and leading zeros do not matter here: "com7" and "COM7" both give number 7.
    if (const auto number = comPortNumber(m_port))
        return {comPortDevice(*number), m_portOrigin};
    return {m_port, m_portOrigin};
}

void SerialPort::loadSettings(const QString &iniPath) {
    IniFile ini(iniPath);
    ini.load();
    loadSettings(ini);
}

// Reads the section called name(). An absent key leaves its member as it was, so a second load
// only overrides what it names; an unknown value of a present key falls back to a default, except
// for flow control. The open port is not touched.
void SerialPort::loadSettings(const IniFile &ini) {
    const QString section = name();
    auto value = [&](const QString &key) { return ini.value(section, key); };

    if (const auto port = value(SettingsKeys::Port)) {
        m_port = *port;
        m_portOrigin = QStringLiteral("ключ Port раздела [%1] файла настроек %2")
                               .arg(section, QDir::toNativeSeparators(ini.path()));
    }

    if (const auto baud = value(SettingsKeys::BaudRate)) {
        if (isListedBaudRate(*baud)) {
            m_settings.baudRate = baud->toInt();
        } else if (same(*baud, "Custom")) {
            // Set first, so that a custom rate that is absent, unreadable or not positive leaves
            // 9600. The rate may be hexadecimal: "0x1C200" gives 115200.
            m_settings.baudRate = 9600;
            if (const auto custom = value(SettingsKeys::CustomBaudRate)) {
                const std::optional<int> rate = tryStrToInt(*custom);
                if (rate && *rate > 0)
                    m_settings.baudRate = *rate;
            }
        } else {
            m_settings.baudRate = 9600;
        }
    }

    if (const auto stopBits = value(SettingsKeys::StopBits)) {
        // Compared as exact text, with a point: "1,5" is not recognised and gives one stop bit.
        if (*stopBits == QLatin1String("1.5"))
            m_settings.stopBits = PortSettings::StopBits::OneAndHalf;
        else if (*stopBits == QLatin1String("2"))
            m_settings.stopBits = PortSettings::StopBits::Two;
        else
            m_settings.stopBits = PortSettings::StopBits::One;
    }

    if (const auto dataBits = value(SettingsKeys::DataBits)) {
        // Only 5, 6 and 7 need recognising; "8" and any other text, such as "9", give 8.
        if (*dataBits == QLatin1String("5") || *dataBits == QLatin1String("6") ||
            *dataBits == QLatin1String("7")) {
            m_settings.dataBits = dataBits->toInt();
        } else {
            m_settings.dataBits = 8;
        }
    }

    if (const auto parity = value(SettingsKeys::Parity)) {
        if (same(*parity, "Odd"))
            m_settings.parity = PortSettings::Parity::Odd;
        else if (same(*parity, "Even"))
            m_settings.parity = PortSettings::Parity::Even;
        else if (same(*parity, "Mark"))
            m_settings.parity = PortSettings::Parity::Mark;
        else if (same(*parity, "Space"))
            m_settings.parity = PortSettings::Parity::Space;
        else
            m_settings.parity = PortSettings::Parity::None;
    }

    // "Custom" and unknown texts leave the individual flow settings as they are.
    if (const auto flow = value(SettingsKeys::FlowControl)) {
        if (same(*flow, "Hardware"))
            m_settings.flowControl = PortSettings::FlowControl::Hardware;
        else if (same(*flow, "Software"))
            m_settings.flowControl = PortSettings::FlowControl::Software;
        else if (same(*flow, "None"))
            m_settings.flowControl = PortSettings::FlowControl::None;
    }
}

void SerialPort::open() {
    // Reopening starts from a closed port, so a failure below leaves it closed even if it was open
    // before.
    close();

    const Device resolved = this->device();
    const QString device = resolved.path;
    // Checked before the lock lookup and Qt's open, both of which work from this name. The text is
    // escaped because the fault may be a control character.
    if (const QString fault = deviceNameFault(device); !fault.isEmpty()) {
        const QString from = resolved.origin.isEmpty()
                                     ? QString()
                                     : QStringLiteral(" (%1)").arg(resolved.origin);
        throw SerialError(QStringLiteral("Недопустимое имя устройства «%1»%2: %3")
                                  .arg(escapedText(device), from, fault));
    }
    const QString where = device == m_port ? m_port : QStringLiteral("%1 (%2)").arg(m_port, device);
    // Kept for the loss message: m_port may be changed by loadSettings() while the port is still
    // open under the old name.
    m_openedAs = where;

    // Errors raised while opening are thrown from here, not reported as a loss.
    m_lostReported = true;

    // Open on neutral settings, then apply each one so that a refusal names it.
    m_serial->setPortName(device);
    m_serial->setBaudRate(9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    m_serial->clearError();

    // A lock Qt would not honour: the port is busy, and Qt is not let at it.
    if (const QString holder = lockHolderBeforeOpen(device); !holder.isEmpty())
        throw SerialError(busyText(where, holder));
    bool opened = m_serial->open(QIODevice::ReadWrite);
    // The second try is made once, and only if an abandoned lock was really removed; otherwise the
    // first error stands for the report below.
    if (!opened && m_serial->error() == QSerialPort::PermissionError && removeStaleLocks(device)) {
        m_serial->clearError();
        opened = m_serial->open(QIODevice::ReadWrite);
    }
    if (!opened) {
        // Asked while Qt's error is still the one from the failed open; clearing it earlier would
        // lose both the code and the errorString() used below.
        const OpenRefusal refusal = openRefusal(device, m_serial->error());
        if (refusal.busy)
            throw SerialError(busyText(where, refusal.holder));
        QString text = QStringLiteral("Не удалось открыть порт %1: %2")
                               .arg(where, refusal.missing ? QStringLiteral("порт не найден")
                                                           : m_serial->errorString());
        if (!refusal.hint.isEmpty())
            text += QLatin1Char('\n') + refusal.hint;
        throw SerialError(text);
    }

    // Closes the port and throws, so it never returns and the code after each call runs only on
    // success. The reason is passed as a finished string, taken before close() can change Qt's
    // error.
    auto refuse = [&](const QString &setting, const QString &reason) {
        m_serial->close();
        throw SerialError(QStringLiteral("Порт %1 не поддерживает настройку «%2»: %3")
                                  .arg(where, setting, reason));
    };

    const PortSettings &s = m_settings;
    // On an open port Qt's setters act on the device at once, so false here is a refusal of this
    // very setting.
    if (!m_serial->setBaudRate(s.baudRate))
        refuse(QStringLiteral("%1 бод").arg(s.baudRate), m_serial->errorString());

    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    switch (s.dataBits) {
    case 5:
        dataBits = QSerialPort::Data5;
        break;
    case 6:
        dataBits = QSerialPort::Data6;
        break;
    case 7:
        dataBits = QSerialPort::Data7;
        break;
    case 8:
        dataBits = QSerialPort::Data8;
        break;
    default:
        // Needs no break, since refuse() throws. It is a guard for m_settings filled by other
        // means: loadSettings() yields only 5 to 8.
        refuse(QStringLiteral("%1 бит данных").arg(s.dataBits),
               QStringLiteral("допустимо от 5 до 8"));
    }
    if (!m_serial->setDataBits(dataBits))
        refuse(QStringLiteral("%1 бит данных").arg(s.dataBits), m_serial->errorString());

    if (!m_serial->setParity(toQt(s.parity)))
        refuse(parityText(s.parity), m_serial->errorString());

    if (s.stopBits == PortSettings::StopBits::OneAndHalf && !hasOneAndHalfStopBits())
        refuse(stopBitsText(s.stopBits), QStringLiteral("в этой системе недоступно"));
    if (!m_serial->setStopBits(toQt(s.stopBits)))
        refuse(stopBitsText(s.stopBits), m_serial->errorString());

    if (!m_serial->setFlowControl(toQt(s.flowControl)))
        refuse(flowControlText(s.flowControl), m_serial->errorString());

    // Pseudo-terminals and some adapters refuse the modem-line ioctls;
    // the lines then simply stay as the device keeps them.
    m_serial->setDataTerminalReady(false);
    // Under hardware flow control the driver runs RTS itself, and Qt refuses to set it by hand.
    if (s.flowControl != PortSettings::FlowControl::Hardware)
        m_serial->setRequestToSend(false);
    // Drops what the two modem-line calls may have left, so a harmless refusal does not look like
    // a fault of the port. From the next line on, a failure counts as a loss.
    m_serial->clearError();
    m_lostReported = false;
}

// Turns false on a loss too, because onError() closes the port before it emits lost().
bool SerialPort::connected() const {
    return m_serial->isOpen();
}

void SerialPort::close() {
    if (m_serial->isOpen())
        m_serial->close();
    m_serial->clearError();
}

void SerialPort::clearBuffer(bool input, bool output) {
    if (!m_serial->isOpen() || (!input && !output))
        return;

    QSerialPort::Directions directions;
    if (input)
        directions |= QSerialPort::Input;
    if (output)
        directions |= QSerialPort::Output;
    // Discards without sending or delivering; output still waiting is dropped, not flushed.
    m_serial->clear(directions);

    // Bytes Qt already took from the driver are waiting input too.
    if (input && m_serial->isOpen()) {
        const qint64 buffered = m_serial->bytesAvailable();
        if (buffered > 0)
            m_serial->skip(buffered);
    }
}

// Returns how many bytes went out, which may be fewer than count, or -1 for a closed port, bad
// arguments or an error. Blocks for up to writeTimeoutMs.
qint64 SerialPort::write(const char *data, int count) {
    if (!m_serial->isOpen() || count < 0 || (count > 0 && !data))
        return -1;
    if (count == 0)
        return 0;
    // An old error left in place would be taken for a failure of this write by the check at the
    // end.
    m_serial->clearError();

    const qint64 queued = m_serial->write(data, count);
    if (queued < 0)
        return -1;

    // One deadline covers all rounds: if the first wait takes 300 ms, the next gets at most the
    // remaining 700.
    const QDeadlineTimer deadline(writeTimeoutMs);
    while (m_serial->isOpen() && m_serial->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (m_serial->waitForBytesWritten(int(deadline.remainingTime())))
            continue;
        // A line held back by flow control: report what did go out.
        if (m_serial->error() == QSerialPort::TimeoutError)
            m_serial->clearError();
        break;
    }
    // A loss during the wait has already closed the port through onError() and been reported by
    // lost().
    if (!m_serial->isOpen())
        return -1;
    if (m_serial->error() != QSerialPort::NoError) {
        m_serial->clearError();
        return -1;
    }
    // What is still in Qt's buffer has not gone out: starting from an empty buffer, 10 bytes
    // queued with 4 left gives 6.
    return queued - m_serial->bytesToWrite();
}

// Counts what can be read without waiting, pulling from the driver first; 0 also stands for a
// closed port. The count is capped at INT_MAX to fit the return type.
int SerialPort::inputCount() {
    if (!m_serial->isOpen())
        return 0;
    pullReceived(*m_serial);
    if (!m_serial->isOpen())
        return 0;
    return int(qMin<qint64>(m_serial->bytesAvailable(), INT_MAX));
}

// Returns up to count bytes and leaves them in the buffer, so a following read() gets the same
// ones.
QByteArray SerialPort::peek(int count) {
    if (!m_serial->isOpen() || count <= 0)
        return {};
    pullReceived(*m_serial);
    if (!m_serial->isOpen())
        return {};
    return m_serial->peek(count);
}

// Does not wait for count bytes: takes what is there. 0 means nothing received, bad arguments or a
// failure alike; connected() tells whether the port is still open.
int SerialPort::read(char *buffer, int count) {
    if (!m_serial->isOpen() || !buffer || count <= 0)
        return 0;
    pullReceived(*m_serial);
    if (!m_serial->isOpen())
        return 0;
    const qint64 got = m_serial->read(buffer, count);
    return got > 0 ? int(got) : 0;
}

// Sorts Qt's errors into those a caller learns of from the call that failed and those that mean
// the device is gone. Only the latter close the port.
void SerialPort::onError(int error) {
    bool isLoss = false;
    switch (static_cast<QSerialPort::SerialPortError>(error)) {
    case QSerialPort::NoError:
    case QSerialPort::NotOpenError:
    case QSerialPort::TimeoutError:
    // Refused ioctls (DTR/RTS on a pseudo-terminal) or settings; open() reports those.
    case QSerialPort::UnsupportedOperationError:
    // Raised by open(), which throws them itself, or by a refused ioctl.
    case QSerialPort::OpenError:
    case QSerialPort::PermissionError:
    // An ioctl that failed for a reason Qt cannot name; the call that made it fails.
    case QSerialPort::UnknownError:
        break;
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        isLoss = true;
        break;
    }

    // A dead descriptor keeps raising errors; the first one is the news.
    if (!isLoss || m_lostReported || !m_serial->isOpen())
        return;

    // Set before close(), so an error raised while closing cannot report the loss a second time.
    m_lostReported = true;
    // The text is made before close(), since lossReason() polls the descriptor and reads Qt's
    // error, and both are gone afterwards.
    const QString text =
            QStringLiteral("Связь с портом %1 потеряна: %2").arg(m_openedAs, lossReason(*m_serial));
    m_serial->close();
    // Comes last, with the port closed and the flag set: a slot finds connected() false and may
    // call open() again, and nothing here then touches the new state.
    emit lost(text);
}
