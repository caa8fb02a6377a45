/*
 * Turns the contributions of an uncertainty budget into standard uncertainties, and combined terms
 * into a coverage factor, a risk of false acceptance and a rounded figure. A contribution is
 * divided by what its distribution calls for, and one read from JSON must first pass the range
 * checks. The Coverage functions build on each other: effective degrees of freedom come from the
 * Welch-Satterthwaite formula, and the factor for them is found by bisection on Student's t,
 * computed through the incomplete beta function. Absent degrees of freedom mean infinitely many.
 * Nothing here keeps state.
 */
#include "check/uncertaintybudget.h"

#include "platform/numbers.h"

#include <QJsonValue>
#include <cmath>

namespace {

using Distribution = UncertaintyContribution::Distribution;

QString decimal(double v, QChar separator) {
    return formatFloat(QStringLiteral("0.##########"), v, separator);
}

// The continued fraction of the regularized incomplete beta function
// (modified Lentz), for x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x) {
    // Stands in for a denominator that comes out as zero, so that the recurrence can go on without
    // dividing by it.
    constexpr double tiny = 1e-300;
    constexpr double epsilon = 1e-15;
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::abs(d) < tiny ? tiny : d);
    double h = d;
    for (int m = 1; m <= 500; ++m) {
        const double m2 = 2.0 * m;
        // Each round applies two coefficients of the fraction, and their order in this list is
        // part of the formula.
        for (const double aa : {m * (b - m) * x / ((a + m2 - 1) * (a + m2)),
                                -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1))}) {
            d = 1 + aa * d;
            d = 1 / (std::abs(d) < tiny ? tiny : d);
            c = 1 + aa / c;
            c = std::abs(c) < tiny ? tiny : c;
            h *= d * c;
            // The second coefficient is negative, while the first is positive as long as m < b; in
            // those rounds the loop can end only after the full pair.
            if (std::abs(d * c - 1) < epsilon && aa < 0)
                return h;
        }
    }
    return h;
}

double incompleteBeta(double a, double b, double x) {
    // The ends are answered directly because the logarithms below are infinite there. Student's t
    // at t = 0 arrives here with x = 1.
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // Worked in logarithms because the gamma function itself overflows a double beyond about 171,
    // which large degrees of freedom reach.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // The fraction converges quickly only below this bound; above it the symmetry I(x; a, b) = 1 -
    // I(1 - x; b, a) is used. With 10 degrees the bound is 6 / 7.5 = 0.8: t = 2 gives x = 0.714
    // and goes directly, t = 1 gives 0.909 and is swapped.
    if (x < (a + 1) / (a + b + 2))
        return front * betaFraction(a, b, x) / a;
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}

// P(|T| <= t) for Student's t with nu degrees of freedom.
double twoSided(double t, double nu) {
    // The beta argument falls from 1 to 0 as t grows, so the result rises from 0 to 1. One degree
    // and t = 1 give x = 0.5 and a probability of 0.5.
    return 1 - incompleteBeta(nu / 2, 0.5, nu / (nu + t * t));
}

// erfc keeps the small tails: at z = 10 it gives about 7.6e-24, where one minus the distribution
// function would round to 0.
double normalTail(double z) {
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

} // namespace

// For a normal contribution the value is an expanded uncertainty at k; for the other shapes it is
// the half-width of the interval.
double UncertaintyContribution::divisor() const {
    switch (distribution) {
    case Distribution::Normal:
        return k;
    case Distribution::Rectangular:
        return std::sqrt(3.0);
    case Distribution::Triangular:
        return std::sqrt(6.0);
    case Distribution::UShaped:
        break;
    }
    return std::sqrt(2.0);
}

double UncertaintyContribution::standard() const {
    return std::abs(sensitivity) * value / divisor();
}

std::optional<QString> UncertaintyContribution::problem() const {
    const QString named = QStringLiteral("составляющая «%1»").arg(name.trimmed());
    const QChar comma = QLatin1Char(',');
    // Tested first, because every later message identifies the contribution by its name.
    if (name.trimmed().isEmpty())
        return QStringLiteral("у составляющей бюджета нет названия");
    // NaN compares false with both bounds, so the range test alone would let it through; the same
    // holds for the checks below.
    if (!std::isfinite(value) || value < 0 || value > MaxValue)
        return QStringLiteral("%1: значение %2 °C - не число от 0 до %3 °C")
                .arg(named, decimal(value, comma), decimal(MaxValue, comma));
    // Other distributions do not use k in divisor(), so theirs is not checked, nor does toJson()
    // write it.
    if (distribution == Distribution::Normal && (!std::isfinite(k) || k < 1 || k > MaxK))
        return QStringLiteral("%1: k = %2 - не число от 1 до %3")
                .arg(named, decimal(k, comma), decimal(MaxK, comma));
    if (!std::isfinite(sensitivity) || std::abs(sensitivity) > MaxSensitivity)
        return QStringLiteral("%1: коэффициент чувствительности %2 - не число от -%3 до %3")
                .arg(named, decimal(sensitivity, comma), decimal(MaxSensitivity, comma));
    if (degreesOfFreedom && (!std::isfinite(*degreesOfFreedom) || *degreesOfFreedom < 1 ||
                             *degreesOfFreedom > MaxDegrees))
        return QStringLiteral("%1: число степеней свободы %2 - не число от 1 до %3")
                .arg(named, decimal(*degreesOfFreedom, comma))
                .arg(MaxDegrees);
    return std::nullopt;
}

QJsonObject UncertaintyContribution::toJson() const {
    QJsonObject o{{QStringLiteral("name"), name},
                  {QStringLiteral("value"), value},
                  {QStringLiteral("distribution"), distributionKey(distribution)},
                  {QStringLiteral("sensitivity"), sensitivity},
                  {QStringLiteral("dof"),
                   degreesOfFreedom ? QJsonValue(*degreesOfFreedom) : QJsonValue()}};
    if (distribution == Distribution::Normal)
        o.insert(QStringLiteral("k"), k);
    return o;
}

std::optional<UncertaintyContribution> UncertaintyContribution::fromJson(const QJsonObject &o,
                                                                         QString *error) {
    UncertaintyContribution c;
    c.name = o.value(QLatin1String("name")).toString();
    // A missing or non-numeric value becomes -1, which problem() refuses, instead of passing as a
    // contribution of 0.
    c.value = o.value(QLatin1String("value")).toDouble(-1);
    const QString key = o.value(QLatin1String("distribution")).toString();
    const auto distribution = distributionFromKey(key);
    if (!distribution) {
        if (error)
            *error = QStringLiteral("составляющая «%1»: распределение «%2» неизвестно")
                             .arg(c.name, key);
        return std::nullopt;
    }
    c.distribution = *distribution;
    c.k = o.value(QLatin1String("k")).toDouble(2);
    c.sensitivity = o.value(QLatin1String("sensitivity")).toDouble(1);
    if (const QJsonValue dof = o.value(QLatin1String("dof")); dof.isDouble())
        c.degreesOfFreedom = dof.toDouble();
    if (const auto why = c.problem()) {
        if (error)
            *error = *why;
        return std::nullopt;
    }
    return c;
}

// These strings are stored in JSON; changing one would make saved budgets unreadable.
QString UncertaintyContribution::distributionKey(Distribution distribution) {
    switch (distribution) {
    case Distribution::Normal:
        return QStringLiteral("normal");
    case Distribution::Rectangular:
        return QStringLiteral("rectangular");
    case Distribution::Triangular:
        return QStringLiteral("triangular");
    case Distribution::UShaped:
        break;
    }
    return QStringLiteral("u-shaped");
}

std::optional<UncertaintyContribution::Distribution>
UncertaintyContribution::distributionFromKey(const QString &key) {
    // Searching through distributionKey() keeps both directions in step, but a new distribution
    // must also be added to this list to be read back.
    for (const Distribution d : {Distribution::Normal, Distribution::Rectangular,
                                 Distribution::Triangular, Distribution::UShaped})
        if (key == distributionKey(d))
            return d;
    return std::nullopt;
}

QString UncertaintyContribution::distributionText(const UncertaintyContribution &c,
                                                  QChar separator) {
    if (c.distribution == Distribution::Normal)
        return QStringLiteral("%1 (k = %2)")
                .arg(distributionName(c.distribution), decimal(c.k, separator));
    return distributionName(c.distribution);
}

QString UncertaintyContribution::distributionName(Distribution distribution) {
    switch (distribution) {
    case Distribution::Normal:
        return QStringLiteral("нормальное");
    case Distribution::Rectangular:
        return QStringLiteral("равномерное");
    case Distribution::Triangular:
        return QStringLiteral("треугольное");
    case Distribution::UShaped:
        break;
    }
    return QStringLiteral("арксинусное");
}

QList<UncertaintyContribution> UncertaintyContribution::readyToFill() {
    auto rectangular = [](const QString &name) {
        UncertaintyContribution c;
        c.name = name;
        return c;
    };
    return {rectangular(QStringLiteral("Компенсация холодного спая")),
            rectangular(QStringLiteral("Соединительные провода и паразитные ЭДС")),
            rectangular(QStringLiteral("Нестабильность источника")),
            rectangular(QStringLiteral("Разрешение преобразователя"))};
}

namespace Coverage {

// The probability that a normal value lies within two standard deviations, about 0.9545; this is
// why infinite degrees give exactly k = 2.
double probability() {
    return std::erf(std::sqrt(2.0));
}

// Example: u = 0.3 with 5 degrees and u = 0.4 without give combined = 0.25 and sum = 0.0081 / 5 =
// 0.00162, so nu = 0.0625 / 0.00162 = 38.6 and the result is 38. Rounding down errs towards a
// larger k.
std::optional<int> effectiveDegrees(const QList<Term> &terms) {
    double combined = 0;
    double sum = 0;
    for (const Term &t : terms) {
        combined += t.u * t.u;
        if (t.degrees && t.u > 0)
            sum += std::pow(t.u, 4) / *t.degrees;
    }
    if (!(sum > 0))
        return std::nullopt;
    const double nu = combined * combined / sum;
    // A figure past what any table lists is infinite for k.
    if (!std::isfinite(nu) || nu > UncertaintyContribution::MaxDegrees)
        return std::nullopt;
    // A binary tail under an integer is no degree less.
    return std::max(1, int(std::floor(nu + 1e-9)));
}

double coverageFactor(std::optional<int> degrees) {
    if (!degrees)
        return 2.0;
    const double p = probability();
    const double nu = *degrees;
    double low = 0;
    // Bisection needs the root inside the bracket. One degree has k = 13.97, well under 100; the
    // doubling widens the bracket should it ever fall short.
    double high = 100;
    while (twoSided(high, nu) < p)
        high *= 2;
    // high always reaches the probability and low stays below it. About 47 halvings bring 100 down
    // to 1e-12; the limit of 200 only guarantees an end. Ten degrees give 2.28.
    for (int i = 0; i < 200 && high - low > 1e-12; ++i) {
        const double mid = (low + high) / 2;
        (twoSided(mid, nu) < p ? low : high) = mid;
    }
    return roundToDecimals(high, 2);
}

// The chance that the true error lies beyond either limit, with u a standard uncertainty, not an
// expanded one. Error 1, limit 1.5 and u = 0.25 give tails at 2 and 10 deviations, together about
// 0.023.
double falseAcceptRisk(double error, double limit, double u) {
    // Without uncertainty the answer is certain, and an error exactly at the limit is within it.
    if (!(u > 0))
        return std::abs(error) > limit ? 1.0 : 0.0;
    return normalTail((limit - error) / u) + normalTail((limit + error) / u);
}

double roundedUpToTwoDigits(double value) {
    if (!(value > 0) || !std::isfinite(value))
        return value;
    // The place of the second significant digit: 0.1234 has exponent -1 and so 2 places; scaled to
    // 12.34 it goes up to 13, giving 0.13.
    const int exponent = int(std::floor(std::log10(value)));
    const int places = 1 - exponent;
    // Twelve digits further: what arithmetic leaves beyond them is its own.
    const double held = roundToDecimals(value, places + 10);
    const double scale = std::pow(10.0, places);
    // The small allowance keeps a remainder from adding a whole unit: 12.0000001 stays 12 instead
    // of becoming 13.
    return roundToDecimals(std::ceil(held * scale - 1e-6) / scale, places);
}

} // namespace Coverage
