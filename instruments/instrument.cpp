/*
 * Reads an instrument's identity from its *IDN? reply or from JSON, and compares, words and stores
 * it. Both readers return nothing unless maker and model are present, while serial and firmware
 * may be empty.
 */
#include "instruments/instrument.h"

#include <QStringList>

namespace {

// Trims, reduces inner runs of blanks to one and folds case: " Fluke  Inc" equals "FLUKE INC".
QString folded(const QString &text) {
    return text.simplified().toCaseFolded();
}

} // namespace

std::optional<InstrumentIdentity> InstrumentIdentity::fromIdn(const QString &reply) {
    const QStringList fields = reply.trimmed().split(QLatin1Char(','));
    if (fields.size() != 4)
        return std::nullopt;
    InstrumentIdentity id{fields.at(0).trimmed(), fields.at(1).trimmed(), fields.at(2).trimmed(),
                          fields.at(3).trimmed()};
    if (id.maker.isEmpty() || id.model.isEmpty())
        return std::nullopt;
    // Looks at the untrimmed fields, so a tab beside an inner comma also rejects the reply. The
    // line ending does not, as the whole reply was trimmed first.
    for (const QString &field : fields)
        for (const QChar c : field)
            if (c.category() == QChar::Other_Control)
                return std::nullopt;
    return id;
}

QString InstrumentIdentity::text() const {
    QString s = maker + QLatin1Char(' ') + model;
    if (!serial.isEmpty())
        s += QStringLiteral(", зав. № ") + serial;
    return s;
}

// Two empty serials compare equal, so maker and model then decide.
bool InstrumentIdentity::sameInstrument(const InstrumentIdentity &other) const {
    return folded(maker) == folded(other.maker) && folded(model) == folded(other.model) &&
           folded(serial) == folded(other.serial);
}

QJsonObject InstrumentIdentity::toJson() const {
    return {{QStringLiteral("maker"), maker},
            {QStringLiteral("model"), model},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("firmware"), firmware}};
}

std::optional<InstrumentIdentity> InstrumentIdentity::fromJson(const QJsonObject &object) {
    // A missing key or a value that is not a string reads as empty.
    InstrumentIdentity id{object.value(QStringLiteral("maker")).toString(),
                          object.value(QStringLiteral("model")).toString(),
                          object.value(QStringLiteral("serial")).toString(),
                          object.value(QStringLiteral("firmware")).toString()};
    if (id.maker.isEmpty() || id.model.isEmpty())
        return std::nullopt;
    return id;
}
