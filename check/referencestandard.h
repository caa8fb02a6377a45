#pragma once

#include "check/uncertaintybudget.h"
#include "instruments/instrument.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// A reference standard of the laboratory's register, one version of its
// entry: the calibrator whose temperature a check applies, with its
// certificate, the date it is valid until and its expanded uncertainty
// (k = 2) as calibrator data sheets give it, a constant plus a part of
// |t|; and, for the output check, the meter's. Entries change only by new
// versions, each naming the one it replaces; a check keeps the version it
// used.
struct ReferenceStandard {
    // Beyond these no calibrator or meter is a standard for this check: a
    // larger figure is a slip of the hand (1e308 for 0.1).
    static constexpr double MaxConstant = 100;   // °C
    static constexpr double MaxPerDegree = 0.1;  // 10 % of |t|
    static constexpr double MaxMeter = 1;        // V or mA
    QUuid id;       // the entry, the same through its versions
    QUuid version;  // this version
    QUuid replaces; // the version before it; null for the first
    QString name;   // "Калибратор КТ-500"
    QString type;   // "калибратор температуры"
    QString serial;
    QString certificate;
    QDate validUntil;
    double constant = 0;  // °C
    double perDegree = 0; // of |t|: 0.0002 is 0.02 % of |t|
    // The meter the output is read with, V or mA; 0 when it has none.
    double meterUncertainty = 0;
    QString meterUnit; // "В" or "мА", empty without a meter
    bool retired = false;
    // The instrument as it names itself ("*IDN?": maker, model, serial),
    // for a check to know it is the one connected; none when not given.
    std::optional<InstrumentIdentity> identity;

    // The certificate's own statement of U: its k, or its degrees of
    // freedom (k then from Student's t); and the drift since the day it
    // was calibrated, °C a year, with its distribution. An entry made
    // before has k = 2, infinite degrees and no drift.
    static constexpr double MaxDrift = 10; // °C a year
    QDate certificateDate;
    double certificateK = 2;
    std::optional<double> certificateDegrees;
    double driftPerYear = 0;
    UncertaintyContribution::Distribution driftDistribution =
            UncertaintyContribution::Distribution::Rectangular;
    // The k the certificate's U is given at.
    double coverageK() const;
    // U / k at a temperature, °C.
    double standardAt(double degrees) const;
    // The drift as a contribution on that day: drift per year times the
    // years since the certificate's date (none before it); nothing without
    // a drift or a date.
    std::optional<UncertaintyContribution> driftOn(const QDate &day) const;
    // Whether the fields above differ from an entry made before them.
    bool hasCertificateTerms() const;

    // The expanded uncertainty (k = 2) at a temperature, °C.
    double expandedAt(double degrees) const;
    // As a protocol names it: "КТ-500, калибратор температуры, зав. № 12,
    // свидетельство № 345/26, действительно до 30.11.2027".
    QString description() const;
    // Usable for a check on that day: not retired, not past its date.
    bool validOn(const QDate &day) const;
    // Why not, or nothing: "эталон «КТ-500» № 12 списан", "срок действия
    // эталона «КТ-500» № 12 истёк 30.11.2026".
    std::optional<QString> unusableOn(const QDate &day) const;

    // Why these fields cannot be a standard, naming the field and its
    // value, or nothing: a name missing, an uncertainty not a finite number,
    // negative or above its Max, a date that is no date.
    std::optional<QString> problem() const;

    // A date as the register writes it, exactly "YYYY-MM-DD" and a day of
    // the calendar; nothing for anything else ("2027-11-30x",
    // "2027-11-30T10:00", "2027-02-30").
    static std::optional<QDate> dateFrom(const QString &text);

    // {"id", "version", "replaces", "name", "type", "serial",
    // "certificate", "validUntil": "YYYY-MM-DD", "uncertainty": {"constant",
    // "perDegree"}, "meter": {"uncertainty", "unit"} or null, "retired"};
    // with the certificate's terms set, "certificateTerms": {"date", "k",
    // "dof", "drift", "driftDistribution"}; with an instrument, "identity":
    // {"maker", "model", "serial"}
    QJsonObject toJson() const;
    // The reason when the object is not such a standard.
    static std::optional<ReferenceStandard> fromJson(const QJsonObject &object,
                                                     QString *error = nullptr);

    bool operator==(const ReferenceStandard &) const = default;

private:
    std::optional<QString> certificateProblem() const;
    QJsonObject certificateJson() const;
    std::optional<QString> readCertificate(const QJsonObject &certificate);
};
