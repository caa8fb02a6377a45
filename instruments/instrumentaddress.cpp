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
    for (const QChar c : text)
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    return text.size() <= 3;
}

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
    if (!QHostAddress(host).isNull())
        return true;
    static const QRegularExpression name(QStringLiteral(
            "^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
            "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

} // namespace

std::optional<InstrumentAddress> InstrumentAddress::parse(const QString &text, QString *error) {
    auto refuse = [&](const QString &why) -> std::optional<InstrumentAddress> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString written = text.trimmed();
    if (written.isEmpty())
        return refuse(QStringLiteral("Адрес прибора не задан"));
    for (const QChar c : written)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return refuse(QStringLiteral("Адрес прибора %1 содержит управляющий символ")
                                  .arg(quoted(written)));
    const QString what = QStringLiteral("Адрес прибора %1").arg(quoted(written));

    InstrumentAddress address;
    address.written = written;

    // A plain port name, as the transducer's.
    if (comPortNumber(written)) {
        address.port = QStringLiteral("COM%1").arg(*comPortNumber(written));
        return address;
    }

    if (startsWith(written, "GPIB"))
        return refuse(what + QStringLiteral(": GPIB не поддерживается; подключите прибор к "
                                            "последовательному порту или по сети (TCPIP::…::SOCKET)"));
    if (startsWith(written, "USB"))
        return refuse(what + QStringLiteral(": USB (USBTMC) не поддерживается; подключите прибор к "
                                            "последовательному порту или по сети (TCPIP::…::SOCKET)"));
    if (startsWith(written, "VXI") || startsWith(written, "PXI"))
        return refuse(what + QStringLiteral(": этот вид ресурса VISA не поддерживается"));

    if (startsWith(written, "ASRL")) {
        QString rest = written.mid(4);
        if (rest.endsWith(QLatin1String("::INSTR"), Qt::CaseInsensitive))
            rest.chop(7);
        if (rest.contains(QLatin1String("::")))
            return refuse(what + QStringLiteral(": ожидается ASRL<номер>::INSTR или "
                                                "ASRL<устройство>::INSTR"));
        if (rest.isEmpty())
            return refuse(what + QStringLiteral(": не указан номер порта"));
        if (const std::optional<int> n = serialNumber(rest)) {
            if (*n < 1 || *n > 255)
                return refuse(what + QStringLiteral(": номер порта %1 вне допустимого (1 … 255)")
                                             .arg(rest));
            address.port = QStringLiteral("COM%1").arg(*n);
            return address;
        }
        if (const auto com = comPortNumber(rest)) {
            address.port = QStringLiteral("COM%1").arg(*com);
            return address;
        }
        if (rest.startsWith(QLatin1Char('/'))) {
            address.port = rest;
            return address;
        }
        return refuse(what + QStringLiteral(": не понят порт %1").arg(quoted(rest)));
    }

    if (startsWith(written, "TCPIP")) {
        QString rest = written.mid(5);
        const qsizetype sep = rest.indexOf(QLatin1String("::"));
        if (sep < 0 || !isBoard(rest.left(sep)))
            return refuse(what + QStringLiteral(": ожидается TCPIP[n]::<узел>::<порт>::SOCKET"));
        rest = rest.mid(sep + 2);

        QString host;
        if (rest.startsWith(QLatin1Char('['))) {
            const qsizetype close = rest.indexOf(QLatin1Char(']'));
            if (close < 0)
                return refuse(what + QStringLiteral(": не закрыта скобка адреса IPv6"));
            host = rest.mid(1, close - 1);
            if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
                return refuse(what + QStringLiteral(": %1 — не адрес IPv6").arg(quoted(host)));
            rest = rest.mid(close + 1);
            if (!rest.isEmpty() && !rest.startsWith(QLatin1String("::")))
                return refuse(what + QStringLiteral(": ожидается TCPIP[n]::<узел>::<порт>::SOCKET"));
            rest = rest.mid(2);
        } else {
            const qsizetype end = rest.indexOf(QLatin1String("::"));
            host = end < 0 ? rest : rest.left(end);
            rest = end < 0 ? QString() : rest.mid(end + 2);
        }
        if (host.isEmpty())
            return refuse(what + QStringLiteral(": не указан узел"));

        const QStringList parts = rest.isEmpty() ? QStringList() : rest.split(QLatin1String("::"));
        if (parts.size() != 2 || !same(parts.at(1), "SOCKET")) {
            // TCPIP::host[::device]::INSTR is VXI-11 or HiSLIP, which this program does not speak.
            return refuse(what + QStringLiteral(": поддерживается только сокет "
                                                "(TCPIP::<узел>::<порт>::SOCKET); VXI-11 и HiSLIP "
                                                "(…::INSTR) не поддерживаются"));
        }
        if (!isHost(host))
            return refuse(what + QStringLiteral(": %1 — не имя узла и не адрес").arg(quoted(host)));
        const std::optional<int> port = serialNumber(parts.at(0));
        if (!port || *port < 1 || *port > 65535)
            return refuse(what + QStringLiteral(": порт %1 вне допустимого (1 … 65535)")
                                         .arg(quoted(parts.at(0))));
        address.kind = Kind::Tcp;
        address.host = host;
        address.tcpPort = quint16(*port);
        return address;
    }

    return refuse(what + QStringLiteral(": ожидается ASRL<n>::INSTR, COM<n> или "
                                        "TCPIP::<узел>::<порт>::SOCKET"));
}
