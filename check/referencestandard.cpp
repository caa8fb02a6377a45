/*
 * Holds the rules for a reference standard's record: its uncertainty at a temperature, its
 * description in words, whether it may be used on a given day, and its passage to and from JSON.
 * problem() is the one gate for the values: fromJson() fills a record field by field, turning
 * unreadable dates and figures into values that problem() then refuses, and returns the record
 * only when it finds nothing wrong. toJson() writes what it is given without checking it.
 */
#include "check/referencestandard.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <tuple>

namespace {
QString idText(const QUuid &id) {
    return id.isNull() ? QString() : id.toString(QUuid::WithoutBraces);
}

// A null id is written as JSON null, which fromJson() reads back as a null id, so a standard that
// replaces nothing survives the round trip.
QJsonValue idValue(const QUuid &id) {
    return id.isNull() ? QJsonValue() : QJsonValue(idText(id));
}

// Why an uncertainty is none, naming it: "неопределённость ... 1e+308 °C -
// больше 100 °C".
std::optional<QString> uncertaintyProblem(const QString &field, double value, double most,
                                          const QString &unit) {
    auto decimal = [](double v) {
        return QString::number(v, 'g', 6).replace(QLatin1Char('.'), QLatin1Char(','));
    };
    const QString shown = decimal(value) + unit;
    // Tested first, since a NaN compares false with everything and would pass both limits below.
    if (!std::isfinite(value))
        return QStringLiteral("%1: %2 - не число").arg(field, shown);
    if (value < 0)
        return QStringLiteral("%1: %2 - меньше нуля").arg(field, shown);
    if (value > most)
        return QStringLiteral("%1: %2 - больше %3%4: у эталонов такой не бывает")
                .arg(field, shown, decimal(most), unit);
    return std::nullopt;
}
} // namespace

// The slope works on the distance from 0 °C, so cold counts like heat: with constant 0.02 and
// perDegree 0.0005, both -100 and 100 °C give 0.07.
double ReferenceStandard::expandedAt(double degrees) const {
    return constant + perDegree * std::abs(degrees);
}

QString ReferenceStandard::description() const {
    QStringList parts{name.trimmed()};
    if (!type.trimmed().isEmpty())
        parts.append(type.trimmed());
    if (!serial.trimmed().isEmpty())
        parts.append(QStringLiteral("зав. № %1").arg(serial.trimmed()));
    if (!certificate.trimmed().isEmpty())
        parts.append(QStringLiteral("свидетельство № %1").arg(certificate.trimmed()));
    parts.append(QStringLiteral("действительно до %1")
                         .arg(validUntil.toString(QStringLiteral("dd.MM.yyyy"))));
    return parts.join(QStringLiteral(", "));
}

// The last day counts: a standard valid until 10 March still passes on 10 March.
bool ReferenceStandard::validOn(const QDate &day) const {
    return !retired && validUntil.isValid() && day <= validUntil;
}

std::optional<QString> ReferenceStandard::unusableOn(const QDate &day) const {
    const QString named = QStringLiteral("«%1» № %2").arg(name.trimmed(), serial.trimmed());
    // Asked before the date, because validOn() is false for a retired standard too and would have
    // it reported as expired.
    if (retired)
        return QStringLiteral("эталон %1 списан").arg(named);
    if (!validOn(day))
        return QStringLiteral("срок действия эталона %1 истёк %2")
                .arg(named, validUntil.toString(QStringLiteral("dd.MM.yyyy")));
    return std::nullopt;
}

std::optional<QString> ReferenceStandard::problem() const {
    if (name.trimmed().isEmpty())
        return QStringLiteral("не задано название эталона");
    if (!validUntil.isValid())
        return QStringLiteral("срок действия: не дата");
    // The unit brings its own leading space, since the message joins number and unit directly.
    const QString meter = meterUnit.isEmpty() ? QString() : QLatin1Char(' ') + meterUnit;
    for (const auto &[field, value, most, unit] :
         {std::tuple{QStringLiteral("неопределённость эталона (постоянная часть)"), constant,
                     MaxConstant, QStringLiteral(" °C")},
          std::tuple{QStringLiteral("неопределённость эталона (доля |t|)"), perDegree,
                     MaxPerDegree, QString()},
          std::tuple{QStringLiteral("неопределённость измерителя выхода"), meterUncertainty,
                     MaxMeter, meter}})
        if (const auto why = uncertaintyProblem(field, value, most, unit))
            return why;
    // A zero uncertainty needs no unit; above zero only these two pass, in Cyrillic letters, so a
    // Latin "V" or "mA" is refused.
    if (meterUncertainty > 0 && meterUnit != QStringLiteral("В") &&
        meterUnit != QStringLiteral("мА"))
        return QStringLiteral("единица измерителя выхода: «В» или «мА»");
    if (identity && (identity->maker.trimmed().isEmpty() || identity->model.trimmed().isEmpty()))
        return QStringLiteral("прибор эталона: не указан изготовитель или модель (как их "
                              "называет *IDN?)");
    return std::nullopt;
}

// Both tests are needed: the pattern turns away "2025-2-3", and the calendar turns away
// "2025-02-30", which fits the pattern.
std::optional<QDate> ReferenceStandard::dateFrom(const QString &text) {
    static const QRegularExpression exact(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!exact.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QJsonObject ReferenceStandard::toJson() const {
    QJsonValue meter;
    // Without a unit the meter stays JSON null and its uncertainty is not written; in a record
    // that passed problem() that can only be a zero.
    if (!meterUnit.isEmpty())
        meter = QJsonObject{{QStringLiteral("uncertainty"), meterUncertainty},
                            {QStringLiteral("unit"), meterUnit}};
    QJsonObject o{
            {QStringLiteral("id"), idValue(id)},
            {QStringLiteral("version"), idValue(version)},
            {QStringLiteral("replaces"), idValue(replaces)},
            {QStringLiteral("name"), name},
            {QStringLiteral("type"), type},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("certificate"), certificate},
            {QStringLiteral("validUntil"), validUntil.toString(Qt::ISODate)},
            {QStringLiteral("uncertainty"), QJsonObject{{QStringLiteral("constant"), constant},
                                                        {QStringLiteral("perDegree"), perDegree}}},
            {QStringLiteral("meter"), meter},
            {QStringLiteral("retired"), retired},
    };
    if (identity) {
        // The firmware is no part of which instrument it is.
        QJsonObject instrument = identity->toJson();
        instrument.remove(QStringLiteral("firmware"));
        o.insert(QStringLiteral("identity"), instrument);
    }
    return o;
}

std::optional<ReferenceStandard> ReferenceStandard::fromJson(const QJsonObject &object,
                                                             QString *error) {
    auto fail = [error](const QString &why) -> std::optional<ReferenceStandard> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    ReferenceStandard s;
    s.id = QUuid(object.value(QStringLiteral("id")).toString());
    s.version = QUuid(object.value(QStringLiteral("version")).toString());
    s.replaces = QUuid(object.value(QStringLiteral("replaces")).toString());
    // Checked here because problem() does not look at the ids. A null replaces is accepted.
    if (s.id.isNull() || s.version.isNull())
        return fail(QStringLiteral("у эталона нет id или версии"));
    s.name = object.value(QStringLiteral("name")).toString();
    s.type = object.value(QStringLiteral("type")).toString();
    s.serial = object.value(QStringLiteral("serial")).toString();
    s.certificate = object.value(QStringLiteral("certificate")).toString();
    // An unreadable date becomes an invalid QDate, which problem() reports.
    s.validUntil = dateFrom(object.value(QStringLiteral("validUntil")).toString()).value_or(QDate());
    const QJsonObject u = object.value(QStringLiteral("uncertainty")).toObject();
    // A missing or non-numeric figure becomes -1, so problem() refuses it as negative instead of
    // letting it pass for an uncertainty of zero.
    s.constant = u.value(QStringLiteral("constant")).toDouble(-1);
    s.perDegree = u.value(QStringLiteral("perDegree")).toDouble(-1);
    const QJsonObject meter = object.value(QStringLiteral("meter")).toObject();
    // JSON null, a missing key and an empty object alike mean no meter and leave the defaults.
    if (!meter.isEmpty()) {
        s.meterUncertainty = meter.value(QStringLiteral("uncertainty")).toDouble(-1);
        s.meterUnit = meter.value(QStringLiteral("unit")).toString();
    }
    s.retired = object.value(QStringLiteral("retired")).toBool();
    // An identity that is not an object counts as none; one that is, but cannot be read, fails the
    // whole record.
    if (const QJsonValue v = object.value(QStringLiteral("identity")); v.isObject()) {
        s.identity = InstrumentIdentity::fromJson(v.toObject());
        if (!s.identity)
            return fail(QStringLiteral("у прибора эталона нет изготовителя или модели"));
        // Dropped here as in toJson(), so a record compares the same whichever firmware the JSON
        // named.
        s.identity->firmware.clear();
    }
    if (auto why = s.problem())
        return fail(*why);
    return s;
}
