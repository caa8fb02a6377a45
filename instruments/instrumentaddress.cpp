/*
 * Turns the address a user typed into an InstrumentAddress, or into a message saying why it cannot
 * be used. parse() trims and screens the text, tries it as a plain port name, then branches on its
 * leading keyword. serialPort() and tcpTarget() take what follows the keyword and return an empty
 * string for success; anything else is the reason, which parse() puts after the quoted address.
 * Host names are checked for form only, not looked up.
 */
#include "instruments/instrumentaddress.h"

#include "platform/escapes.h"
#include "platform/portname.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString quoted(const QString &text) {
    return QStringLiteral("«%1»").arg(escapedText(text));
}

bool startsWith(const QString &text, const char *keyword) {
    return text.startsWith(QLatin1String(keyword), Qt::CaseInsensitive);
}

bool same(const QString &text, const char *keyword) {
    return text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

// A VISA board number: empty or decimal digits.
bool isBoard(const QString &text) {
    // isDigit() accepts decimal digits of other scripts too, hence the extra ASCII bound.
    for (const QChar c : text)
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    // An empty board passes, as in "TCPIP::host"; "TCPIP999" passes and "TCPIP1000" does not.
    return text.size() <= 3;
}

// Plain ASCII digits only: toInt() alone would also take a sign, so "+5" is turned away by the
// loop. Empty text and a number too big for int leave ok false.
std::optional<int> serialNumber(const QString &text) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    for (const QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return std::nullopt;
    if (!ok)
        return std::nullopt;
    return n;
}

// A host name (RFC 1123 letters, digits, hyphens and dots) or an address.
bool isHost(const QString &host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Literal addresses go first, because the colons of an IPv6 address would fail the name
    // pattern.
    if (!QHostAddress(host).isNull())
        return true;
    // Each label has 1 to 63 characters and neither starts nor ends with a hyphen; one trailing
    // dot is allowed. "a-b.local." matches, "a..b" does not.
    static const QRegularExpression name(QStringLiteral(
            "^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
            "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

const QString socketForm = QStringLiteral("TCPIP[n]::<узел>::<порт>::SOCKET");

// What follows "ASRL": the port as SerialPort takes it, or why not.
QString serialPort(QString rest, QString *port) {
    if (rest.endsWith(QLatin1String("::INSTR"), Qt::CaseInsensitive))
        rest.chop(7);
    if (rest.contains(QLatin1String("::")))
        return QStringLiteral("ожидается ASRL<номер>::INSTR или ASRL<устройство>::INSTR");
    if (rest.isEmpty())
        return QStringLiteral("не указан номер порта");
    // Digits are tried first, so that "0" or "256" is refused for its range and not as an unknown
    // port.
    if (const std::optional<int> n = serialNumber(rest)) {
        if (*n < 1 || *n > 255)
            return QStringLiteral("номер порта %1 вне допустимого (1 … 255)").arg(rest);
        *port = comPortName(*n);
        return QString();
    }
    if (const std::optional<int> com = comPortNumber(rest)) {
        *port = comPortName(*com);
        return QString();
    }
    // A device path is kept exactly as written, with its case; whether it exists is not checked
    // here.
    if (rest.startsWith(QLatin1Char('/'))) {
        *port = rest;
        return QString();
    }
    return QStringLiteral("не понят порт %1").arg(quoted(rest));
}

// What follows "TCPIP": the host and port of a socket, or why not.
QString tcpTarget(QString rest, QString *host, quint16 *port) {
    const qsizetype board = rest.indexOf(QLatin1String("::"));
    if (board < 0 || !isBoard(rest.left(board)))
        return QStringLiteral("ожидается ") + socketForm;
    rest = rest.mid(board + 2);

    // An IPv6 address may itself contain "::", so the brackets must delimit it before any
    // splitting. "[fe80::1]::5025::SOCKET" gives the host "fe80::1" and leaves "5025::SOCKET".
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return QStringLiteral("не закрыта скобка адреса IPv6");
        *host = rest.mid(1, close - 1);
        if (QHostAddress(*host).protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("%1 — не адрес IPv6").arg(quoted(*host));
        rest = rest.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1String("::")))
            return QStringLiteral("ожидается ") + socketForm;
        rest = rest.mid(2);
    } else {
        const qsizetype end = rest.indexOf(QLatin1String("::"));
        *host = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? QString() : rest.mid(end + 2);
    }
    if (host->isEmpty())
        return QStringLiteral("не указан узел");

    const QStringList parts = rest.isEmpty() ? QStringList() : rest.split(QLatin1String("::"));
    // TCPIP::host[::device]::INSTR is VXI-11 or HiSLIP, which this program does not speak.
    if (parts.size() != 2 || !same(parts.at(1), "SOCKET"))
        return QStringLiteral("поддерживается только сокет (%1); VXI-11 и HiSLIP (…::INSTR) не "
                              "поддерживаются")
                .arg(socketForm);
    // Checked after the resource form, so an unsupported INSTR resource is refused for its
    // protocol first.
    if (!isHost(*host))
        return QStringLiteral("%1 — не имя узла и не адрес").arg(quoted(*host));
    // The upper bound also keeps the cast to quint16 from losing bits.
    const std::optional<int> number = serialNumber(parts.at(0));
    if (!number || *number < 1 || *number > 65535)
        return QStringLiteral("порт %1 вне допустимого (1 … 65535)").arg(quoted(parts.at(0)));
    *port = quint16(*number);
    return QString();
}

} // namespace

// error may be null, and is left untouched on success.
std::optional<InstrumentAddress> InstrumentAddress::parse(const QString &text, QString *error) {
    auto refuse = [&](const QString &why) -> std::optional<InstrumentAddress> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString written = text.trimmed();
    if (written.isEmpty())
        return refuse(QStringLiteral("Адрес прибора не задан"));
    // Runs on the trimmed text, so a stray line end around the address does no harm, while one
    // inside it is refused. Format characters such as a zero-width space are invisible and would
    // make a wrong address look right.
    for (const QChar c : written)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return refuse(QStringLiteral("Адрес прибора %1 содержит управляющий символ")
                                  .arg(quoted(written)));
    const QString what = QStringLiteral("Адрес прибора %1: ").arg(quoted(written));
    const QString elsewhere = QStringLiteral("; подключите прибор к последовательному порту или "
                                             "по сети (") + socketForm + QLatin1Char(')');

    InstrumentAddress address;
    // Kept beside the normalised port or host, so later messages show the user's own spelling.
    address.written = written;
    // A plain port name, as the transducer's.
    if (const std::optional<int> com = comPortNumber(written)) {
        address.port = comPortName(*com);
        return address;
    }
    if (startsWith(written, "GPIB"))
        return refuse(what + QStringLiteral("GPIB не поддерживается") + elsewhere);
    if (startsWith(written, "USB"))
        return refuse(what + QStringLiteral("USB (USBTMC) не поддерживается") + elsewhere);
    if (startsWith(written, "VXI") || startsWith(written, "PXI"))
        return refuse(what + QStringLiteral("этот вид ресурса VISA не поддерживается"));
    if (startsWith(written, "ASRL")) {
        if (const QString why = serialPort(written.mid(4), &address.port); !why.isEmpty())
            return refuse(what + why);
        return address;
    }
    if (startsWith(written, "TCPIP")) {
        // Kind defaults to Serial, so only this branch sets it. If tcpTarget() refuses, the
        // half-filled address is dropped.
        address.kind = Kind::Tcp;
        if (const QString why = tcpTarget(written.mid(5), &address.host, &address.tcpPort);
            !why.isEmpty())
            return refuse(what + why);
        return address;
    }
    return refuse(what + QStringLiteral("ожидается ASRL<n>::INSTR, COM<n> или ") + socketForm);
}
