/*
 * Turns a configuration into a JSON profile and back, and lists how two configurations differ.
 * Loading goes from the outside in: syntax, repeated keys, each key through a Reader that holds
 * the first fault, then the names against the catalogue row of the range code, and last the limits
 * of the values. Saving uses the same keys and text functions as loading. The comparisons go by
 * the values as the write commands carry them, so rounding in those commands decides what counts
 * as a difference.
 */
#include "device/profile.h"

#include "catalogue/catalogue.h"
#include "device/jsonkeys.h"
#include "platform/numbers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <cmath>

namespace Profile {

namespace {

// The position is the output type number: "0-5mA" is 1. Both outputText() and the loading of
// "output" rely on it, so a reorder would change what existing profiles mean.
const QStringList kOutputs = {QStringLiteral("0-10V"), QStringLiteral("0-5mA"),
                              QStringLiteral("0-20mA")};

// Cyrillic capitals that look like Latin ones, so a name typed with either
// alphabet matches the catalogue's.
QString folded(const QString &text) {
    // The two strings are matched by position and must stay equally long: the Cyrillic К at index
    // 3 becomes the Latin K at index 3. Small letters are left as they are.
    static const QString cyrillic = QStringLiteral("АВЕКМНОРСТХ");
    static const QString latin = QStringLiteral("ABEKMHOPCTX");
    QString result = text.trimmed();
    for (QChar &c : result) {
        const auto at = cyrillic.indexOf(c);
        if (at >= 0)
            c = latin.at(at);
    }
    return result;
}

QString quoted(const QString &text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Both texts go into one arg() call, which fills the markers in a single pass; a "%2" inside a key
// taken from the file therefore stays as it is.
QString keyError(const QString &key, const QString &what) {
    return QStringLiteral("ключ %1: %2").arg(quoted(key), what);
}

// Reads one key, recording the first fault.
class Reader {
public:
    explicit Reader(const QJsonObject &object) : m_object(object) {}

    QString error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }
    // Later faults are dropped, so the order in which keys are read decides which fault the user
    // sees.
    void fail(const QString &text) {
        if (m_error.isEmpty())
            m_error = text;
    }

    // After a fault each further read gives nothing, which lets a caller read many keys in a row
    // and test ok() once. The zeros and empty strings returned by the typed readers then mean
    // nothing and must not be used before that test.
    std::optional<QJsonValue> value(const QString &key) {
        if (!ok())
            return std::nullopt;
        // Asked first so that a missing key gets its own message. A key holding null counts as
        // present and fails the type check instead.
        if (!m_object.contains(key)) {
            fail(QStringLiteral("нет ключа %1").arg(quoted(key)));
            return std::nullopt;
        }
        return m_object.value(key);
    }

    double number(const QString &key) {
        const auto v = value(key);
        if (!v)
            return 0;
        if (!v->isDouble()) {
            fail(keyError(key, QStringLiteral("ожидается число")));
            return 0;
        }
        return v->toDouble();
    }

    QString string(const QString &key) {
        const auto v = value(key);
        if (!v)
            return {};
        if (!v->isString()) {
            fail(keyError(key, QStringLiteral("ожидается строка")));
            return {};
        }
        return v->toString();
    }

    // The index of the key's text among the choices.
    int choice(const QString &key, const QStringList &choices) {
        const QString text = string(key);
        // Tests for a fault and not for an empty text, since an empty string in the file is a
        // wrong choice that must be reported.
        if (!ok())
            return 0;
        // The match is exact, including case: "On" is not accepted for "on".
        const auto at = choices.indexOf(text);
        if (at < 0) {
            QStringList shown;
            for (const QString &c : choices)
                shown.append(quoted(c));
            fail(keyError(key, QStringLiteral("%1 — ожидается %2")
                                       .arg(quoted(text), shown.join(QStringLiteral(" или ")))));
            return 0;
        }
        return int(at);
    }

private:
    QJsonObject m_object;
    QString m_error;
};

} // namespace

// Links a limit found broken by checkConfiguration() to the key the user has to correct in the
// file.
QString keyOf(CheckedValue value) {
    switch (value) {
    case CheckedValue::Correction:
        return QStringLiteral("coldJunctionCorrection");
    case CheckedValue::BreakLevel:
        return QStringLiteral("breakLevel");
    case CheckedValue::WorkingMax:
        return QStringLiteral("workingMax");
    case CheckedValue::WorkingMin:
        return QStringLiteral("workingMin");
    }
    return {};
}

QString outputText(int outputType) {
    // An index outside the list gives the first text, "0-10V".
    return kOutputs.value(outputType, kOutputs.first());
}

QString compensationText(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString sensorText(ColdJunctionSensor sensor) {
    return sensor == ColdJunctionSensor::Internal ? QStringLiteral("internal")
                                                  : QStringLiteral("external");
}

namespace {

// rangeCode must be a row of TablDatTable; the typeIndex of that row then leads to the sensor name
// in SpravkaTable.
QString rangeDescription(int rangeCode) {
    const TablDat &range = TablDatTable.at(size_t(rangeCode));
    return QStringLiteral("%1 (%2 %3)")
            .arg(rangeCode)
            .arg(SpravkaTable.at(size_t(range.typeIndex)).name, range.rangeText.trimmed());
}

// The value as the transducer reported it, without the tail a product
// leaves in binary (0.255 × 100 is 25.500000000000004): 15 significant
// digits, more than any pattern uses.
double reported(double value) {
    return QString::number(value, 'g', 15).toDouble();
}

QString reportedText(double value) {
    return QString::number(reported(value), 'g', 15);
}

} // namespace

// The entries hold the key, the written value and the read value, in that order. Both sides are
// formatted with the same point, so the separator used on the line plays no part.
QList<Difference> differences(const Configuration &written, const Configuration &read) {
    const QChar point = QLatin1Char('.');
    auto text = [point](const QString &pattern, double value) {
        return formatFloat(pattern, value, point);
    };
    // Each number is compared as the write sends it, shown a little finer.
    const WriteParameters w = writeParameters(written, point);
    const WriteParameters r = writeParameters(read, point);
    const QString fine = QStringLiteral("0.0##");

    QList<Difference> list;
    auto compare = [&list](const QString &key, const QString &wText, const QString &rText) {
        if (wText != rText)
            list.append({key, wText, rText});
    };
    // The line texts decide whether there is a difference and the other two are only shown, so
    // values that differ by less than the command can carry are not listed.
    auto number = [&list](const QString &key, const QString &wLine, const QString &rLine,
                          const QString &wText, const QString &rText) {
        if (wLine != rLine)
            list.append({key, wText, rText});
    };
    compare(QStringLiteral("rangeCode"), rangeDescription(written.rangeCode),
            rangeDescription(read.rangeCode));
    number(QStringLiteral("workingMin"), w.workingMin, r.workingMin, text(fine, written.workingMin),
           text(fine, read.workingMin));
    number(QStringLiteral("workingMax"), w.workingMax, r.workingMax, text(fine, written.workingMax),
           text(fine, read.workingMax));
    number(QStringLiteral("breakLevel"), w.breakLevel, r.breakLevel,
           text(Pattern::BreakLevel, written.breakLevel),
           text(Pattern::BreakLevel, read.breakLevel));
    number(QStringLiteral("coldJunctionCorrection"), w.correction, r.correction,
           text(fine, written.coldJunctionCorrection), text(fine, read.coldJunctionCorrection));
    compare(QStringLiteral("compensation"), compensationText(written.compensation),
            compensationText(read.compensation));
    // With compensation off on either side a sensor says nothing: a read then only has the one
    // from its base. If just one side is off, the comparison above has already listed it.
    if (written.compensation && read.compensation)
        compare(QStringLiteral("coldJunctionSensor"), sensorText(written.sensor),
                sensorText(read.sensor));
    compare(QStringLiteral("output"), outputText(written.outputType), outputText(read.outputType));
    return list;
}

// Covers the four numbers, which are what rounding in the commands can alter. Each entry holds the
// profile's value and then the value that would be sent.
QList<Difference> changesOnWriting(const Configuration &profile) {
    const Configuration written = asWritten(profile);
    QList<Difference> list;
    auto number = [&list](const QString &key, double value, double sent) {
        // Compared as 15-digit text, so 25.500000000000004 against 25.5 is not listed as a change.
        if (reportedText(value) != reportedText(sent))
            list.append({key, reportedText(value), reportedText(sent)});
    };
    number(QStringLiteral("workingMin"), profile.workingMin, written.workingMin);
    number(QStringLiteral("workingMax"), profile.workingMax, written.workingMax);
    number(QStringLiteral("breakLevel"), profile.breakLevel, written.breakLevel);
    number(QStringLiteral("coldJunctionCorrection"), profile.coldJunctionCorrection,
           written.coldJunctionCorrection);
    return list;
}

FileContent readFile(const QString &path) {
    return readWholeFile(path, MaxFileBytes);
}

// The sensor and range names come from the row of the range code, the same row fromJson() checks
// them against. QJsonObject keeps its keys sorted, so the order of the inserts does not set the
// order in the file.
QJsonObject toObject(const Configuration &c) {
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    QJsonObject object;
    object.insert(QStringLiteral("format"), Format);
    object.insert(QStringLiteral("version"), Version);
    object.insert(QStringLiteral("sensor"), SpravkaTable.at(size_t(range.typeIndex)).name);
    object.insert(QStringLiteral("range"), range.rangeText.trimmed());
    object.insert(QStringLiteral("rangeCode"), c.rangeCode);
    object.insert(QStringLiteral("workingMin"), reported(c.workingMin));
    object.insert(QStringLiteral("workingMax"), reported(c.workingMax));
    object.insert(QStringLiteral("breakLevel"), reported(c.breakLevel));
    object.insert(QStringLiteral("coldJunctionCorrection"), reported(c.coldJunctionCorrection));
    object.insert(QStringLiteral("compensation"), compensationText(c.compensation));
    // Written even with compensation off, because fromJson() requires the key.
    object.insert(QStringLiteral("coldJunctionSensor"), sensorText(c.sensor));
    object.insert(QStringLiteral("output"), outputText(c.outputType));
    return object;
}

QByteArray toJson(const Configuration &c) {
    return QJsonDocument(toObject(c)).toJson(QJsonDocument::Indented);
}

Loaded fromJson(const QByteArray &json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The parser's offset counts from 0, the message from 1.
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("не JSON: %1 (символ %2)")
                                      .arg(parseError.errorString())
                                      .arg(parseError.offset + 1)};
    // This and the syntax check have to come before repeatedTopLevelKey(), which expects a text
    // that has already parsed.
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("ожидается объект JSON")};
    // The document has kept one of the values; which one the file meant is unknown.
    if (const auto repeated = repeatedTopLevelKey(json))
        return {std::nullopt, keyError(*repeated, QStringLiteral("указан дважды"))};

    // Format and version are read first so that a file of another kind is reported as such, and
    // not for some key it lacks.
    Reader in(document.object());
    const QString format = in.string(QStringLiteral("format"));
    if (in.ok() && format != Format)
        in.fail(keyError(QStringLiteral("format"),
                         QStringLiteral("%1 — ожидается %2").arg(quoted(format), quoted(Format))));
    const double version = in.number(QStringLiteral("version"));
    if (in.ok() && version != Version)
        in.fail(keyError(QStringLiteral("version"), QStringLiteral("версия %1 не поддерживается "
                                                                   "(ожидается %2)")
                                                            .arg(version)
                                                            .arg(Version)));

    Configuration c;
    const QString sensor = in.string(QStringLiteral("sensor"));
    const QString rangeText = in.string(QStringLiteral("range"));
    const double rangeCode = in.number(QStringLiteral("rangeCode"));
    // Judged as a number first: a code too large for an int must not become one.
    if (in.ok() && (rangeCode != std::floor(rangeCode) || rangeCode < 0 ||
                    rangeCode > RangeCount - 1 || !isValidRangeCode(int(rangeCode))))
        in.fail(keyError(QStringLiteral("rangeCode"),
                         QStringLiteral("%1 — ожидается целое число от 0 до %2")
                                 .arg(rangeCode)
                                 .arg(RangeCount - 1)));
    // The test above casts only after the bounds hold: 12.5 already fails on floor() and -1 on the
    // lower bound. The 0 used after a fault is not returned, since the ok() test below stops the
    // load.
    c.rangeCode = in.ok() ? int(rangeCode) : 0;
    c.workingMin = in.number(QStringLiteral("workingMin"));
    c.workingMax = in.number(QStringLiteral("workingMax"));
    c.breakLevel = in.number(QStringLiteral("breakLevel"));
    c.coldJunctionCorrection = in.number(QStringLiteral("coldJunctionCorrection"));
    // "off" comes first in the list, so index 1 means on.
    c.compensation = in.choice(QStringLiteral("compensation"),
                               {compensationText(false), compensationText(true)}) == 1;
    c.sensor = in.choice(QStringLiteral("coldJunctionSensor"),
                         {sensorText(ColdJunctionSensor::Internal),
                          sensorText(ColdJunctionSensor::External)}) == 0
                       ? ColdJunctionSensor::Internal
                       : ColdJunctionSensor::External;
    c.outputType = in.choice(QStringLiteral("output"), kOutputs);
    // Past this point each value has really been read and the range code is valid, which the table
    // lookups below depend on.
    if (!in.ok())
        return {std::nullopt, in.error()};

    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    const QString typeName = SpravkaTable.at(size_t(range.typeIndex)).name;
    // The names repeat what the code already says, so a file in which only one of them was edited
    // is refused. Folding both sides lets either alphabet match.
    if (folded(sensor) != folded(typeName))
        return {std::nullopt, keyError(QStringLiteral("sensor"),
                                       QStringLiteral("%1 не соответствует коду диапазона %2 (%3)")
                                               .arg(quoted(sensor))
                                               .arg(c.rangeCode)
                                               .arg(quoted(typeName)))};
    // simplified() trims the ends and turns each run of white space into one space, so extra
    // spaces do not matter but a missing one does.
    if (rangeText.simplified() != range.rangeText.simplified())
        return {std::nullopt, keyError(QStringLiteral("range"),
                                       QStringLiteral("%1 не соответствует коду диапазона %2 (%3)")
                                               .arg(quoted(rangeText))
                                               .arg(c.rangeCode)
                                               .arg(quoted(range.rangeText.trimmed())))};

    // Comes last because it judges the configuration as a whole, with its range code already
    // confirmed.
    if (const auto failure = checkConfiguration(c))
        return {std::nullopt, keyError(keyOf(failure->value), failure->message)};
    return {c, {}};
}

} // namespace Profile
