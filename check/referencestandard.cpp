/*
 * Works out a standard's uncertainty, decides whether it can be used on a given day, words it for
 * people and carries it to and from JSON. problem() is the gate for loading: fromJson() turns
 * missing numbers into values that problem() refuses, then asks it. Being retired or out of date
 * is a separate question, answered by validOn() and unusableOn(), so such a standard still loads.
 */
#include "check/referencestandard.h"

#include <QJsonValue>
#include <QStringList>
#include <cmath>

namespace {
QString idText(const QUuid &id) {
    return id.isNull() ? QString() : id.toString(QUuid::WithoutBraces);
}

// A null id becomes JSON null, which fromJson() reads back as an empty string and so as a null id
// again.
QJsonValue idValue(const QUuid &id) {
    return id.isNull() ? QJsonValue() : QJsonValue(idText(id));
}

// Zero passes; the finite test is what keeps infinity out.
bool validUncertainty(double value) {
    return std::isfinite(value) && value >= 0;
}
} // namespace

// The sign of the temperature does not matter: with constant 0.05 and perDegree 0.0002, both -100
// and 100 °C give 0.05 + 0.02 = 0.07.
double ReferenceStandard::expandedAt(double degrees) const {
    return constant + perDegree * std::abs(degrees);
}

// The name and the date are put in unconditionally; type, serial and certificate drop out with
// their labels when blank.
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

// The last day itself still counts.
bool ReferenceStandard::validOn(const QDate &day) const {
    return !retired && validUntil.isValid() && day <= validUntil;
}

std::optional<QString> ReferenceStandard::unusableOn(const QDate &day) const {
    const QString named = QStringLiteral("«%1» № %2").arg(name.trimmed(), serial.trimmed());
    // Asked first because validOn() is false for a retired standard too, which would otherwise be
    // reported as expired.
    if (retired)
        return QStringLiteral("эталон %1 списан").arg(named);
    if (!validOn(day))
        return QStringLiteral("срок действия эталона %1 истёк %2")
                .arg(named, validUntil.toString(QStringLiteral("dd.MM.yyyy")));
    return std::nullopt;
}

// Gives the first fault in the order tested. Serial, type and certificate may be empty, and a date
// already past is no fault here.
std::optional<QString> ReferenceStandard::problem() const {
    if (name.trimmed().isEmpty())
        return QStringLiteral("не задано название эталона");
    if (!validUntil.isValid())
        return QStringLiteral("срок действия: не дата");
    if (!validUncertainty(constant))
        return QStringLiteral("неопределённость эталона (постоянная часть): не число или "
                              "меньше нуля");
    if (!validUncertainty(perDegree))
        return QStringLiteral("неопределённость эталона (доля |t|): не число или меньше нуля");
    if (!validUncertainty(meterUncertainty))
        return QStringLiteral("неопределённость измерителя выхода: не число или меньше нуля");
    // The unit is tested only when the uncertainty is above zero, so a standard without a meter
    // passes with an empty unit.
    if (meterUncertainty > 0 && meterUnit != QStringLiteral("В") &&
        meterUnit != QStringLiteral("мА"))
        return QStringLiteral("единица измерителя выхода: «В» или «мА»");
    return std::nullopt;
}

QJsonObject ReferenceStandard::toJson() const {
    QJsonValue meter;
    // The unit decides whether a meter is written: "В" with uncertainty 0 still gives an object,
    // an empty unit gives null.
    if (!meterUnit.isEmpty())
        meter = QJsonObject{{QStringLiteral("uncertainty"), meterUncertainty},
                            {QStringLiteral("unit"), meterUnit}};
    return {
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
    // Text that is no UUID also parses to null and is refused here. A null replaces is accepted,
    // as a first version has none.
    if (s.id.isNull() || s.version.isNull())
        return fail(QStringLiteral("у эталона нет id или версии"));
    s.name = object.value(QStringLiteral("name")).toString();
    s.type = object.value(QStringLiteral("type")).toString();
    s.serial = object.value(QStringLiteral("serial")).toString();
    s.certificate = object.value(QStringLiteral("certificate")).toString();
    s.validUntil =
            QDate::fromString(object.value(QStringLiteral("validUntil")).toString(), Qt::ISODate);
    const QJsonObject u = object.value(QStringLiteral("uncertainty")).toObject();
    // A missing or non-numeric value becomes -1, which problem() refuses; a default of 0 would
    // load as a standard with no uncertainty.
    s.constant = u.value(QStringLiteral("constant")).toDouble(-1);
    s.perDegree = u.value(QStringLiteral("perDegree")).toDouble(-1);
    const QJsonObject meter = object.value(QStringLiteral("meter")).toObject();
    // Null, absent and empty all arrive here as an empty object and leave the defaults, 0 and no
    // unit.
    if (!meter.isEmpty()) {
        s.meterUncertainty = meter.value(QStringLiteral("uncertainty")).toDouble(-1);
        s.meterUnit = meter.value(QStringLiteral("unit")).toString();
    }
    s.retired = object.value(QStringLiteral("retired")).toBool();
    // An unreadable date is caught here as well, since it parsed to an invalid QDate above.
    if (auto why = s.problem())
        return fail(*why);
    return s;
}
