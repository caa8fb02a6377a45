#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One contribution of a laboratory's uncertainty budget, °C at the input:
// a name, a value with its distribution, a sensitivity and its degrees of
// freedom. The value of a normal one is its expanded uncertainty at its k;
// of the others, the half-width of the interval.
struct UncertaintyContribution {
    enum class Distribution {
        Normal,
        Rectangular,
        Triangular,
        UShaped,
    };
    // A larger figure is a slip of the hand, as in the register.
    static constexpr double MaxValue = 100; // °C
    static constexpr double MaxSensitivity = 100;
    static constexpr double MaxK = 10;
    static constexpr int MaxDegrees = 1000000;

    QString name;
    double value = 0;
    Distribution distribution = Distribution::Rectangular;
    double k = 2; // a normal one's coverage factor
    double sensitivity = 1;
    std::optional<double> degreesOfFreedom; // none: infinite

    // What the value is divided by: k, sqrt(3), sqrt(6), sqrt(2).
    double divisor() const;
    // |c| * value / divisor.
    double standard() const;
    // Why these fields are no contribution, naming the field; or nothing.
    std::optional<QString> problem() const;

    // {"name", "value", "distribution", "k" (normal only), "sensitivity",
    // "dof" or null}
    QJsonObject toJson() const;
    static std::optional<UncertaintyContribution> fromJson(const QJsonObject &object,
                                                           QString *error = nullptr);

    // "normal", "rectangular", "triangular", "u-shaped"
    static QString distributionKey(Distribution distribution);
    static std::optional<Distribution> distributionFromKey(const QString &key);
    // "нормальное", "равномерное", "треугольное", "арксинусное"
    static QString distributionName(Distribution distribution);
    // "нормальное (k = 2)", "равномерное", "треугольное", "арксинусное"
    static QString distributionText(const UncertaintyContribution &c, QChar separator);

    // The contributions a thermocouple bench usually has, their values to
    // be filled: the cold-junction compensation, wiring and parasitic EMF,
    // the source's stability, the transducer's resolution.
    static QList<UncertaintyContribution> readyToFill();

    bool operator==(const UncertaintyContribution &) const = default;
};

// Degrees of freedom and the coverage factor from them (GUM G.4, G.3).
namespace Coverage {

// The coverage probability a normal distribution gives at k = 2.
double probability();

// A standard uncertainty with its degrees of freedom (none: infinite).
struct Term {
    double u = 0;
    std::optional<double> degrees;
};
// Welch–Satterthwaite, truncated to the next lower integer (at least 1);
// none when every term has infinite degrees or all are zero.
std::optional<int> effectiveDegrees(const QList<Term> &terms);
// Student's t for probability() at these degrees, to two decimals; 2.00
// for infinite ones.
double coverageFactor(std::optional<int> degrees);
// The probability that the true value lies outside ±limit when the
// measured error is error with standard uncertainty u (normal).
double falseAcceptRisk(double error, double limit, double u);
// Up to two significant digits: 0.2301 -> 0.24, 1.23 -> 1.3.
double roundedUpToTwoDigits(double value);

} // namespace Coverage
