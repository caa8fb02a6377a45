/*
 * Converts between temperature and thermocouple voltage in both directions, for the letter types
 * in the table and for type L. The forward way picks the piece of the reference function that
 * holds the temperature and evaluates its polynomial; type L is interpolated between listed points
 * instead. The inverse has no formulas of its own: it bisects the forward function, so both
 * directions agree. Unknown types and values out of range give an empty optional, not an
 * exception. The tables are constant and are the only shared data.
 */
#include "thermocouple.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

// One range of a reference function: E = sum c[i] t^i (mV, degC).
struct Piece {
    // Both bounds belong to the piece. Where two pieces meet, the first one in the list that fits
    // is used.
    double from;
    double to;
    std::vector<double> c;
};

// The pieces must be in rising order and join without a gap: rangeOf takes the limits from the
// first and the last, and the inverse search expects a value everywhere between them.
struct Function {
    char type;
    std::vector<Piece> pieces;
};

// NIST ITS-90 thermocouple database (Monograph 175), lowest order first.
const std::vector<Function> &functions() {
    // Built on the first call and kept until the program ends, so the pointers that functionOf
    // hands out stay valid.
    static const std::vector<Function> table = {
            {'B',
             {{0.0, 630.615,
               {0.0, -0.246508183460e-03, 0.590404211710e-05, -0.132579316360e-08,
                0.156682919010e-11, -0.169445292400e-14, 0.629903470940e-18}},
              {630.615, 1820.0,
               {-0.389381686210e+01, 0.285717474700e-01, -0.848851047850e-04,
                0.157852801640e-06, -0.168353448640e-09, 0.111097940130e-12,
                -0.445154310330e-16, 0.989756408210e-20, -0.937913302890e-24}}}},
            {'E',
             {{-270.0, 0.0,
               {0.0, 0.586655087080e-01, 0.454109771240e-04, -0.779980486860e-06,
                -0.258001608430e-07, -0.594525830570e-09, -0.932140586670e-11,
                -0.102876055340e-12, -0.803701236210e-15, -0.439794973910e-17,
                -0.164147763550e-19, -0.396736195160e-22, -0.558273287210e-25,
                -0.346578420130e-28}},
              {0.0, 1000.0,
               {0.0, 0.586655087100e-01, 0.450322755820e-04, 0.289084072120e-07,
                -0.330568966520e-09, 0.650244032700e-12, -0.191974955040e-15,
                -0.125366004970e-17, 0.214892175690e-20, -0.143880417820e-23,
                0.359608994810e-27}}}},
            {'J',
             {{-210.0, 760.0,
               {0.0, 0.503811878150e-01, 0.304758369300e-04, -0.856810657200e-07,
                0.132281952950e-09, -0.170529583370e-12, 0.209480906970e-15,
                -0.125383953360e-18, 0.156317256970e-22}},
              {760.0, 1200.0,
               {0.296456256810e+03, -0.149761277860e+01, 0.317871039240e-02,
                -0.318476867010e-05, 0.157208190040e-08, -0.306913690560e-12}}}},
            {'K',
             {{-270.0, 0.0,
               {0.0, 0.394501280250e-01, 0.236223735980e-04, -0.328589067840e-06,
                -0.499048287770e-08, -0.675090591730e-10, -0.574103274280e-12,
                -0.310888728940e-14, -0.104516093650e-16, -0.198892668780e-19,
                -0.163226974860e-22}},
              {0.0, 1372.0,
               {-0.176004136860e-01, 0.389212049750e-01, 0.185587700320e-04,
                -0.994575928740e-07, 0.318409457190e-09, -0.560728448890e-12,
                0.560750590590e-15, -0.320207200030e-18, 0.971511471520e-22,
                -0.121047212750e-25}}}},
            {'N',
             {{-270.0, 0.0,
               {0.0, 0.261591059620e-01, 0.109574842280e-04, -0.938411115540e-07,
                -0.464120397590e-10, -0.263033577160e-11, -0.226534380030e-13,
                -0.760893007910e-16, -0.934196678350e-19}},
              {0.0, 1300.0,
               {0.0, 0.259293946010e-01, 0.157101418800e-04, 0.438256272370e-07,
                -0.252611697940e-09, 0.643118193390e-12, -0.100634715190e-14,
                0.997453389920e-18, -0.608632456070e-21, 0.208492293390e-24,
                -0.306821961510e-28}}}},
            {'R',
             {{-50.0, 1064.18,
               {0.0, 0.528961729765e-02, 0.139166589782e-04, -0.238855693017e-07,
                0.356916001063e-10, -0.462347666298e-13, 0.500777441034e-16,
                -0.373105886191e-19, 0.157716482367e-22, -0.281038625251e-26}},
              {1064.18, 1664.5,
               {0.295157925316e+01, -0.252061251332e-02, 0.159564501865e-04,
                -0.764085947576e-08, 0.205305291024e-11, -0.293359668173e-15}},
              {1664.5, 1768.1,
               {0.152232118209e+03, -0.268819888545e+00, 0.171280280471e-03,
                -0.345895706453e-07, -0.934633971046e-14}}}},
            {'S',
             {{-50.0, 1064.18,
               {0.0, 0.540313308631e-02, 0.125934289740e-04, -0.232477968689e-07,
                0.322028823036e-10, -0.331465196389e-13, 0.255744251786e-16,
                -0.125068871393e-19, 0.271443176145e-23}},
              {1064.18, 1664.5,
               {0.132900444085e+01, 0.334509311344e-02, 0.654805192818e-05,
                -0.164856259209e-08, 0.129989605174e-13}},
              {1664.5, 1768.1,
               {0.146628232636e+03, -0.258430516752e+00, 0.163693574641e-03,
                -0.330439046987e-07, -0.943223690612e-14}}}},
            {'T',
             {{-270.0, 0.0,
               {0.0, 0.387481063640e-01, 0.441944343470e-04, 0.118443231050e-06,
                0.200329735540e-07, 0.901380195590e-09, 0.226511565930e-10,
                0.360711542050e-12, 0.384939398830e-14, 0.282135219250e-16,
                0.142515947790e-18, 0.487686622860e-21, 0.107955392700e-23,
                0.139450270620e-26, 0.797951539270e-30}},
              {0.0, 400.0,
               {0.0, 0.387481063640e-01, 0.332922278800e-04, 0.206182434040e-06,
                -0.218822568460e-08, 0.109968809280e-10, -0.308157587720e-13,
                0.454791352900e-16, -0.275129016730e-19}}}},
    };
    return table;
}

// The GOST chromel-copel type L has no ITS-90 letter function here: its
// table values every 100 degC (rounded), joined by straight lines. Good to
// a few tenths of a degree between the points; not for traceable figures.
struct Point {
    // Points must be listed by rising temperature, because neighbours in the list are joined by a
    // line.
    double celsius;
    double millivolts;
};
const std::vector<Point> typeL = {
        {-200.0, -9.488}, {-100.0, -5.641}, {0.0, 0.0},     {100.0, 6.862},
        {200.0, 14.560},  {300.0, 22.843},  {400.0, 31.492}, {500.0, 40.299},
        {600.0, 49.108},  {700.0, 57.859},  {800.0, 66.466},
};

// Finds the segment that holds the temperature and interpolates: 50 degC lies halfway between 0
// and 6.862 mV and gives 3.431 mV. Outside -200 to 800 degC, and for NaN, no segment matches and
// the result is empty.
std::optional<double> typeLMillivolts(double celsius) {
    for (size_t i = 1; i < typeL.size(); ++i) {
        const Point &a = typeL[i - 1];
        const Point &b = typeL[i];
        if (celsius >= a.celsius && celsius <= b.celsius)
            return a.millivolts +
                   (b.millivolts - a.millivolts) * (celsius - a.celsius) / (b.celsius - a.celsius);
    }
    return std::nullopt;
}

// Returns null for a letter without a table, and that includes L, so callers deal with L before
// they come here. Letters are compared exactly: a lower-case "k" is unknown.
const Function *functionOf(char type) {
    for (const Function &f : functions()) {
        if (f.type == type)
            return &f;
    }
    return nullptr;
}

// Gives the limits in degC within which the forward function has a value. On false, lo and hi are
// left as they were.
bool rangeOf(char type, double &lo, double &hi) {
    if (type == 'L') {
        lo = typeL.front().celsius;
        hi = typeL.back().celsius;
        return true;
    }
    const Function *f = functionOf(type);
    if (!f)
        return false;
    lo = f->pieces.front().from;
    hi = f->pieces.back().to;
    return true;
}

} // namespace

// True for just the letters the two conversions below can handle.
bool isSimulatedThermocouple(char type) {
    return type == 'L' || functionOf(type) != nullptr;
}

std::optional<double> thermocoupleMillivolts(char type, double celsius) {
    if (type == 'L')
        return typeLMillivolts(celsius);
    const Function *f = functionOf(type);
    // NaN would fail both range comparisons below and so slip into the first piece; it is stopped
    // here together with the infinities.
    if (!f || !std::isfinite(celsius))
        return std::nullopt;
    // At exactly 0 degC type K uses its lower piece, whose constant is 0, so the result is 0 mV.
    for (const Piece &piece : f->pieces) {
        if (celsius < piece.from || celsius > piece.to)
            continue;
        double sum = 0.0;
        // Horner's scheme, from the highest coefficient down: for c0, c1, c2 it forms (c2 t + c1)
        // t + c0. This avoids separate high powers of the temperature, and it is why the
        // coefficients must be stored lowest first.
        for (auto c = piece.c.rbegin(); c != piece.c.rend(); ++c)
            sum = sum * celsius + *c;
        // Type K above 0 degC carries an exponential term as well.
        if (type == 'K' && piece.from >= 0.0)
            sum += 0.118597600000e+00 *
                   std::exp(-0.118343200000e-03 * std::pow(celsius - 0.126968600000e+03, 2));
        // For type K just above 0 degC the exponential term is about 0.0176 mV and cancels the
        // constant of -0.0176 mV, so the curve passes on from the lower piece without a jump.
        return sum;
    }
    return std::nullopt;
}

// Inverse of thermocoupleMillivolts by bisection, which relies on the voltage rising with
// temperature over the interval searched. For type L, 3.431 mV leads back to 50 degC.
std::optional<double> thermocoupleCelsius(char type, double millivolts) {
    double lo = 0.0;
    double hi = 0.0;
    if (!rangeOf(type, lo, hi) || !std::isfinite(millivolts))
        return std::nullopt;
    // The voltages at the two ends bound what can be answered. Anything beyond them is refused, as
    // the search would otherwise settle on the nearest end and return it as a result.
    const auto low = thermocoupleMillivolts(type, lo);
    const auto high = thermocoupleMillivolts(type, hi);
    if (!low || !high || millivolts < *low || millivolts > *high)
        return std::nullopt;
    // Type B is not monotonic below about 42 degC; its useful range lies above.
    if (type == 'B')
        lo = 42.0;
    // Each step halves the interval. Type K starts 1642 degrees wide and is below 1e-7 after 34
    // steps; the limit of 100 makes sure that the loop ends.
    for (int i = 0; i < 100 && hi - lo > 1e-7; ++i) {
        const double mid = (lo + hi) / 2.0;
        // Can be dereferenced without a test: the type is known by now, and mid lies within a
        // range that the pieces or points cover completely.
        if (*thermocoupleMillivolts(type, mid) < millivolts)
            lo = mid;
        else
            hi = mid;
    }
    // The middle of the last interval is at most half its width away from the crossing.
    return (lo + hi) / 2.0;
}
