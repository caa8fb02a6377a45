/*
 * Drives a multifunction calibrator through scripted exchanges: start() hands each request's list
 * of steps to one InstrumentExchange, whose done signal brings the result back to onDone(). The
 * free functions judge the read-backs, returning an empty string for a reply that agrees and
 * otherwise words for the mismatch. m_request marks the request under way; another one is refused
 * meanwhile, except standby(), which cancels it. A setting clears m_settingValid when it begins
 * and its success sets it again, so operate() needs a completed setTemperature() or setVoltage()
 * before it.
 */
#include "instruments/calibrator5500.h"

#include "instruments/instrumentexchange.h"
#include "platform/escapes.h"
#include "platform/numbers.h"

#include <QStringList>
#include <QTimer>

#include <cmath>

namespace {

// Read-back tolerances: the calibrator keeps a setting at its own
// resolution (0.01 °C; 1 µV on its lowest voltage range).
constexpr double temperatureTolerance = 0.01;
constexpr double voltageToleranceMv = 0.001;
constexpr double voltageToleranceRelative = 1e-5;

const QByteArray errorQuery = QByteArrayLiteral("ERR?");

// Commands take a point as the decimal separator whatever the user's locale.
QByteArray number(double value) {
    return plainDecimal(value, QLatin1Char('.')).toLatin1();
}

QString quoted(const QString &text) {
    return QStringLiteral("«%1»").arg(escapedText(text));
}

// The letter inside a catalogue name's parentheses, Cyrillic look-alikes
// read as the Latin letters they stand for ("ТПР (В)" is type B).
QString designation(const QString &catalogueType) {
    QString text = catalogueType.trimmed();
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    // The last pair counts: in "ТХА(K)" open is 3 and close is 5, so mid(4, 1) leaves "K". Without
    // a pair in that order the whole trimmed name goes on to be folded.
    if (open >= 0 && close > open)
        text = text.mid(open + 1, close - open - 1).trimmed();
    QString folded;
    // Upper-casing first lets the switch list capitals only.
    for (const QChar c : text.toUpper()) {
        switch (c.unicode()) {
        case 0x0410: folded += QLatin1Char('A'); break; // А
        case 0x0412: folded += QLatin1Char('B'); break; // В
        case 0x0415: folded += QLatin1Char('E'); break; // Е
        case 0x041A: folded += QLatin1Char('K'); break; // К
        case 0x0422: folded += QLatin1Char('T'); break; // Т
        // Typographic hyphens and the en dash become a plain hyphen, so a designation compares the
        // same whichever of them was typed.
        case 0x2010:
        case 0x2011:
        case 0x2013: folded += QLatin1Char('-'); break;
        default: folded += c;
        }
    }
    return folded;
}

// Case does not matter: a reply of "k" confirms "K".
QString checkLetter(const QString &reply, const QString &letter) {
    if (reply.compare(letter, Qt::CaseInsensitive) == 0)
        return QString();
    return QStringLiteral("задан тип %1").arg(letter);
}

// Tells an unusable reply from a wrong state: "2" or a word gives the complaint about 0 or 1,
// while a 0 where 1 is wanted gives the caller's meaning.
QString checkOneOrZero(const QString &reply, int wanted, const QString &meaning) {
    const std::optional<int> value = tryStrToInt(reply);
    if (!value || (*value != 0 && *value != 1))
        return QStringLiteral("ожидалось 0 или 1");
    if (*value != wanted)
        return meaning;
    return QString();
}

struct OutReading {
    double value = 0;
    QString unit;
};

// Uses the first two comma-separated fields and ignores the rest: "100.0,cel,0" gives 100 and
// "CEL".
std::optional<OutReading> outReading(const QString &reply) {
    const QStringList fields = reply.split(QLatin1Char(','));
    if (fields.size() < 2)
        return std::nullopt;
    const std::optional<double> value = tryStrToFloat(fields.at(0), QLatin1Char('.'));
    // NaN has to stop here: a comparison with it is false, so the "greater than tolerance" tests
    // in the callers would accept it.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return OutReading{*value, fields.at(1).trimmed().toUpper()};
}

// The unit is compared before the number, so 100 in another unit cannot pass for 100 °C. With 100
// asked for, 100.004 passes and 100.02 fails.
QString checkTemperature(const QString &reply, double celsius) {
    const std::optional<OutReading> out = outReading(reply);
    if (!out)
        return QStringLiteral("не значение с единицей");
    if (out->unit != QLatin1String("CEL"))
        return QStringLiteral("единица не CEL");
    if (std::fabs(out->value - celsius) > temperatureTolerance)
        return QStringLiteral("задано %1 °C").arg(plainDecimal(celsius, QLatin1Char('.')));
    return QString();
}

QString checkVoltage(const QString &reply, double millivolts) {
    const std::optional<OutReading> out = outReading(reply);
    if (!out)
        return QStringLiteral("не значение с единицей");
    // The setting is sent in millivolts but may be read back in volts, so both units are brought
    // to millivolts: 0.05 V becomes 50.
    double mv = 0;
    if (out->unit == QLatin1String("V"))
        mv = out->value * 1000;
    else if (out->unit == QLatin1String("MV"))
        mv = out->value;
    else
        return QStringLiteral("единица не V");
    // The larger limit holds. They meet at 100 mV: for 50 mV the relative one would be 0.0005, so
    // 0.001 mV applies, and for 1000 mV the relative one gives 0.01 mV.
    const double tolerance =
            std::max(voltageToleranceMv, voltageToleranceRelative * std::fabs(millivolts));
    if (std::fabs(mv - millivolts) > tolerance)
        return QStringLiteral("задано %1 мВ").arg(plainDecimal(millivolts, QLatin1Char('.')));
    return QString();
}

QString checkReference(const QString &reply, ReferenceSource::Junction junction,
                       double externalJunction) {
    const QStringList fields = reply.split(QLatin1Char(','));
    // split() yields at least one field even for an empty reply, so at(0) is valid.
    const QString source = fields.at(0).trimmed().toUpper();
    if (junction == ReferenceSource::Junction::Internal)
        return source == QLatin1String("INT") ? QString()
                                              : QStringLiteral("задан внутренний спай (INT)");
    if (source != QLatin1String("EXT"))
        return QStringLiteral("задан внешний спай (EXT)");
    // The junction's temperature, where the reply carries it.
    if (fields.size() >= 2) {
        // A second field that is not a number fails just as a wrong temperature does. With a
        // junction at 23.5, a reply of 23.505 passes and 23.52 fails.
        const std::optional<double> t = tryStrToFloat(fields.at(1), QLatin1Char('.'));
        if (!t || std::fabs(*t - externalJunction) > temperatureTolerance)
            return QStringLiteral("задана температура спая %1 °C")
                    .arg(plainDecimal(externalJunction, QLatin1Char('.')));
    }
    return QString();
}

} // namespace

Calibrator5500::Calibrator5500(std::unique_ptr<InstrumentLine> line, Timeouts timeouts,
                               QObject *parent)
    : ReferenceSource(parent), m_address(line->address()), m_timeouts(timeouts) {
    m_exchange = std::make_unique<InstrumentExchange>(std::move(line), timeouts.commandMs);
    // A callback, not a fixed text: name() changes once m_identity is filled, and later messages
    // then carry the maker and model.
    m_exchange->setName([this] { return name(); });
    m_exchange->setTerminalModeHint(
            QStringLiteral("Переключите последовательный порт калибратора в режим компьютера "
                           "(COMP): в настройке его порта на передней панели или командой "
                           "SP_SET, например «SP_SET 9600,COMP,XON,DBIT8,SBIT1,PNONE,CRLF»"));
    connect(m_exchange.get(), &InstrumentExchange::done, this, &Calibrator5500::onDone);
    connect(m_exchange.get(), &InstrumentExchange::traffic, this, &Instrument::traffic);
}

Calibrator5500::~Calibrator5500() {
    // Disconnected first, so that nothing the exchange emits during the next two calls reaches
    // onDone() or the traffic listeners of an object being destroyed. The request under way is
    // dropped before STBY goes out, which makes standby the last command.
    disconnect(m_exchange.get(), nullptr, this, nullptr);
    m_exchange->cancel();
    m_exchange->sendNow(QByteArrayLiteral("STBY"));
}

QString Calibrator5500::name() const {
    if (m_identity)
        return QStringLiteral("калибратор %1 %2 (%3)")
                .arg(m_identity->maker, m_identity->model, m_address);
    return QStringLiteral("калибратор %1").arg(m_address);
}

bool Calibrator5500::busy() const {
    return m_request != Request::None;
}

// With m_request cleared, busy() is false at once and the next request can start. m_operating
// keeps its last confirmed value.
void Calibrator5500::cancel() {
    m_exchange->cancel();
    m_request = Request::None;
}

bool Calibrator5500::ofTheFamily(const QString &model) {
    // "5522A" passes by its length alone and "5520A-SC600" by the dash at index 5, while "5520A2"
    // is refused for the digit there. The length is tested first because at(5) needs a sixth
    // character.
    const QString m = model.trimmed().toUpper();
    for (const char *member : {"5500A", "5520A", "5522A"}) {
        if (!m.startsWith(QLatin1String(member)))
            continue;
        // "5520A" and its options ("5520A-SC600"), not another model's number.
        if (m.size() == 5 || !m.at(5).isLetterOrNumber())
            return true;
    }
    return false;
}

std::optional<QString> Calibrator5500::iecLetter(const QString &catalogueType) {
    // The whole designation has to match, so a name without parentheses, such as "ТХА", gives
    // nullopt.
    const QString letter = designation(catalogueType);
    for (const char *iec : {"K", "J", "T", "E", "N", "R", "S", "B"})
        if (letter == QLatin1String(iec))
            return letter;
    return std::nullopt;
}

// Words the refusal for a type that iecLetter() has turned down. It tests the folded designation,
// so a Cyrillic "А-1" is caught by the Latin "A" prefix, while the message quotes the catalogue
// name as it was given.
QString Calibrator5500::noLetterReason(const QString &catalogueType) {
    const QString letter = designation(catalogueType);
    if (letter == QLatin1String("L"))
        return QStringLiteral("у калибратора нет градуировки %1 — хромель-копель по ГОСТ Р 8.585 "
                              "(его тип L — другая термопара, по DIN 43710); этот тип "
                              "проверяется по эталону вручную")
                .arg(quoted(catalogueType));
    if (letter.startsWith(QLatin1String("A")))
        return QStringLiteral("у калибратора нет вольфрам-рениевых градуировок (%1, ГОСТ Р 8.585); "
                              "этот тип проверяется по эталону вручную")
                .arg(quoted(catalogueType));
    return QStringLiteral("тип термопары %1 неизвестен").arg(quoted(catalogueType));
}

std::optional<QString> Calibrator5500::thermocoupleLetter(const QString &catalogueType) const {
    return iecLetter(catalogueType);
}

// The zero timer emits finished() from the event loop, after the refused call has returned.
// m_request is left alone, so a request under way goes on; with this as the context object, the
// timer's call is dropped if the calibrator is destroyed first.
void Calibrator5500::refuse(const QString &error) {
    QTimer::singleShot(0, this, [this, error] { emit finished(false, error); });
}

// The request is recorded before the steps run, because onDone() reads it to know what has ended.
void Calibrator5500::start(Request request, QList<InstrumentStep> steps) {
    m_request = request;
    m_exchange->run(steps);
}

void Calibrator5500::identify() {
    if (busy())
        return refuse(QStringLiteral("%1 занят другим запросом").arg(name()));
    auto check = [this](const QString &reply) -> QString {
        const std::optional<InstrumentIdentity> id = InstrumentIdentity::fromIdn(reply);
        if (!id)
            return QStringLiteral("не ответ на *IDN? (производитель,модель,номер,версия)");
        if (!ofTheFamily(id->model))
            return QStringLiteral("модель %1 — не калибратор 5500A, 5520A или 5522A")
                    .arg(quoted(id->model));
        // Stored from within the check, so name() already gives the model while *CLS is under way.
        // If a later step fails, onDone() drops the identity again.
        m_identity = id;
        return QString();
    };
    // *CLS clears errors left from before, which the first ERR? of a later setting would otherwise
    // blame on its own command.
    start(Request::Identify, {InstrumentStep::query(QByteArrayLiteral("*IDN?"), check),
                              InstrumentStep::sent(QByteArrayLiteral("*CLS"))});
}

void Calibrator5500::setTemperature(const QString &catalogueType, Junction junction,
                                    double externalJunction, double celsius) {
    if (busy())
        return refuse(QStringLiteral("%1 занят другим запросом").arg(name()));
    const std::optional<QString> letter = iecLetter(catalogueType);
    if (!letter) {
        // A refused type also voids the previous setting; otherwise operate() could switch on a
        // value other than the one last asked for.
        m_settingValid = false;
        return refuse(QStringLiteral("%1: %2").arg(name(), noLetterReason(catalogueType)));
    }
    // externalJunction is tested for an external junction only, so with Internal it may hold
    // anything, even NaN.
    if (!std::isfinite(celsius) ||
        (junction == Junction::External && !std::isfinite(externalJunction))) {
        m_settingValid = false;
        return refuse(QStringLiteral("%1: температура не число").arg(name()));
    }
    // Cleared before the first command goes out, so a setting cancelled halfway cannot be followed
    // by OPER.
    m_settingValid = false;

    const QByteArray type = "TC_TYPE " + letter->toLatin1();
    const QByteArray reference = junction == Junction::Internal
                                         ? QByteArrayLiteral("TC_REF INT")
                                         : "TC_REF EXT, " + number(externalJunction) + " CEL";
    const QByteArray out = "OUT " + number(celsius) + " CEL";
    // The checks may run after this function has returned, so they capture copies, not references
    // to its locals.
    const QString l = *letter;
    // The order matters. Standby comes first, so the output is off while the type and junction
    // change; both are set before the temperature, since the voltage that stands for it depends on
    // them. Each ERR? directly follows its command, so an error is laid to the command that caused
    // it, and the query after it confirms the value the instrument kept.
    start(Request::Setting,
          {InstrumentStep::sent(QByteArrayLiteral("STBY")),
           InstrumentStep::sent(QByteArrayLiteral("TSENS_TYPE TC")),
           InstrumentStep::errorQueue(errorQuery, QByteArrayLiteral("TSENS_TYPE TC")),
           InstrumentStep::sent(type), InstrumentStep::errorQueue(errorQuery, type),
           InstrumentStep::query(QByteArrayLiteral("TC_TYPE?"),
                                 [l](const QString &reply) { return checkLetter(reply, l); }),
           InstrumentStep::sent(reference), InstrumentStep::errorQueue(errorQuery, reference),
           InstrumentStep::query(QByteArrayLiteral("TC_REF?"),
                                 [junction, externalJunction](const QString &reply) {
                                     return checkReference(reply, junction, externalJunction);
                                 }),
           InstrumentStep::sent(out), InstrumentStep::errorQueue(errorQuery, out),
           InstrumentStep::query(QByteArrayLiteral("OUT?"), [celsius](const QString &reply) {
               return checkTemperature(reply, celsius);
           })});
}

void Calibrator5500::setVoltage(double millivolts) {
    if (busy())
        return refuse(QStringLiteral("%1 занят другим запросом").arg(name()));
    // Cleared ahead of the number check, so a refused voltage blocks operate() too.
    m_settingValid = false;
    if (!std::isfinite(millivolts))
        return refuse(QStringLiteral("%1: напряжение не число").arg(name()));
    const QByteArray out = "OUT " + number(millivolts) + " MV";
    // The same pattern as for a temperature, without a sensor type or junction to set.
    start(Request::Setting,
          {InstrumentStep::sent(QByteArrayLiteral("STBY")), InstrumentStep::sent(out),
           InstrumentStep::errorQueue(errorQuery, out),
           InstrumentStep::query(QByteArrayLiteral("OUT?"), [millivolts](const QString &reply) {
               return checkVoltage(reply, millivolts);
           })});
}

void Calibrator5500::operate() {
    if (busy())
        return refuse(QStringLiteral("%1 занят другим запросом").arg(name()));
    if (!m_settingValid)
        return refuse(QStringLiteral("%1: выход не включён — значение не задано или задание "
                                     "не выполнено")
                              .arg(name()));
    // *OPC? answers 1 once OPER has completed, so its reply may take as long as the output needs
    // to settle and gets operateMs (30 s by default) instead of commandMs (5 s). OPER? then asks
    // for the state itself, and a 0 there means the output is still in standby.
    start(Request::Operate,
          {InstrumentStep::sent(QByteArrayLiteral("OPER")),
           InstrumentStep::query(
                   QByteArrayLiteral("*OPC?"),
                   [](const QString &reply) {
                       return checkOneOrZero(reply, 1, QStringLiteral("выход не установился"));
                   },
                   m_timeouts.operateMs),
           InstrumentStep::query(QByteArrayLiteral("OPER?"), [](const QString &reply) {
               return checkOneOrZero(reply, 1, QStringLiteral("выход не включился (STBY)"));
           })});
}

void Calibrator5500::standby() {
    // Leaves whatever is under way: standby comes first.
    cancel();
    // m_settingValid is not touched, so after a successful standby operate() can switch the same
    // setting on again without sending it anew.
    start(Request::Standby,
          {InstrumentStep::sent(QByteArrayLiteral("STBY")),
           InstrumentStep::query(QByteArrayLiteral("OPER?"), [](const QString &reply) {
               return checkOneOrZero(reply, 0, QStringLiteral("выход не выключился (OPER)"));
           })});
}

void Calibrator5500::onDone(bool ok, const QString &error) {
    // Copied and cleared before finished() is emitted: busy() is then false in the connected
    // slots, and one of them may start the next request.
    const Request request = m_request;
    m_request = Request::None;
    if (ok) {
        switch (request) {
        case Request::Setting:
            // Every setting starts with STBY, which the instrument took.
            m_settingValid = true;
            m_operating = false;
            break;
        case Request::Operate:
            m_operating = true;
            break;
        case Request::Standby:
            m_operating = false;
            break;
        case Request::Identify:
        case Request::None:
            break;
        }
        emit finished(true, QString());
        return;
    }
    // Any failure: no OPER until a setting succeeds again, and the output
    // off. operating() stays as last confirmed: a STBY sent is not yet one
    // the source took.
    m_settingValid = false;
    // The check may have stored an identity before a later step failed, or an earlier one may
    // remain. Without it name() falls back to the address.
    if (request == Request::Identify)
        m_identity.reset();
    // Sent before finished() is emitted, so that standby is issued ahead of anything a slot starts
    // in response. No request is recorded for it.
    m_exchange->sendAside(QByteArrayLiteral("STBY"));
    emit finished(false, error);
}
