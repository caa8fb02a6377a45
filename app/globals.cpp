// The constant tables, in the order they are built at start; C++ destroys
// them in reverse order at exit.
#include "catalogue/catalogue.h"
#include "protocol/komanda.h"

// Rows stand in blocks by their first number, an index into SpravkaTable, where the last two
// numbers of an entry give the block's first row and its length. For example "TXK (L)" is entry 1
// with 10 and 5, so its ranges are rows 10 to 14, the ones that start with 1. The blocks follow
// without gaps up to row 40. Adding or removing a row shifts the blocks after it, so the numbers
// in SpravkaTable must change too. The limits stand twice, as text and as integers, and have to be
// edited together.
const std::array<TablDat, RangeCount> TablDatTable = {{
        {0, QStringLiteral(" -200 +1350"), QStringLiteral("75 mB"), -200, 1350},
        {0, QStringLiteral("-50 +1000"), QStringLiteral("40 mB"), -50, 1000},
        {0, QStringLiteral("0 +300"), QStringLiteral("20 mB"), 0, 300},
        {0, QStringLiteral("0 +400"), QStringLiteral("20 mB"), 0, 400},
        {0, QStringLiteral("0 +500"), QStringLiteral("20 mB"), 0, 500},
        {0, QStringLiteral("0 +600"), QStringLiteral("40 mB"), 0, 600},
        {0, QStringLiteral("0 +800"), QStringLiteral("40 mB"), 0, 800},
        {0, QStringLiteral("0 +1000"), QStringLiteral("40 mB"), 0, 1000},
        {0, QStringLiteral("0 +1200"), QStringLiteral("75 mB"), 0, 1200},
        {0, QStringLiteral("0 +1300"), QStringLiteral("75 mB"), 0, 1300},
        {1, QStringLiteral(" -200 +100"), QStringLiteral("10 mB"), -200, 100},
        {1, QStringLiteral(" 0 +300"), QStringLiteral("40 mB"), 0, 300},
        {1, QStringLiteral(" 0 +400"), QStringLiteral("40 mB"), 0, 400},
        {1, QStringLiteral(" 0 +600"), QStringLiteral("75 mB"), 0, 600},
        {1, QStringLiteral(" 0 +800"), QStringLiteral("75 mB"), 0, 800},
        {2, QStringLiteral(" 0 +1800"), QStringLiteral("20 mB"), 0, 1800},
        {2, QStringLiteral("+300 +1800"), QStringLiteral("20 mB"), 300, 1800},
        {3, QStringLiteral("0 +1750"), QStringLiteral("20 mB"), 0, 1750},
        {3, QStringLiteral("+500 +1750"), QStringLiteral("20 mB"), 500, 1750},
        {3, QStringLiteral("+700 +1750"), QStringLiteral("20 mB"), 700, 1750},
        {4, QStringLiteral(" 0 +1750"), QStringLiteral("20 mB"), 0, 1750},
        {4, QStringLiteral("+500 +1750"), QStringLiteral("20 mB"), 500, 1750},
        {5, QStringLiteral("-100 +300"), QStringLiteral("20 mB"), -100, 300},
        {5, QStringLiteral("-100 +760"), QStringLiteral("40 mB"), -100, 760},
        {5, QStringLiteral("0 +200"), QStringLiteral("10 mB"), 0, 200},
        {5, QStringLiteral("0 +400"), QStringLiteral("20 mB"), 0, 400},
        {5, QStringLiteral("0 +500"), QStringLiteral("40 mB"), 0, 500},
        {5, QStringLiteral("0 +600"), QStringLiteral("40 mB"), 0, 600},
        {5, QStringLiteral("0 +760"), QStringLiteral("40 mB"), 0, 760},
        // Same type and upper limit as the "0 +200" row, so the same signal.
        {6, QStringLiteral(" -100 +200"), QStringLiteral("10 mB"), -100, 200},
        {6, QStringLiteral(" -100 +400"), QStringLiteral("40 mB"), -100, 400},
        {6, QStringLiteral("0 +200"), QStringLiteral("10 mB"), 0, 200},
        {6, QStringLiteral("0 +400"), QStringLiteral("40 mB"), 0, 400},
        {7, QStringLiteral(" 0 +900"), QStringLiteral("75 mB"), 0, 900},
        {8, QStringLiteral(" 0 +1800"), QStringLiteral("40 mB"), 0, 1800},
        {8, QStringLiteral(" +1000 +1800"), QStringLiteral("40 mB"), 1000, 1800},
        {9, QStringLiteral(" 0 +1800"), QStringLiteral("40 mB"), 0, 1800},
        {9, QStringLiteral(" +1000 +1800"), QStringLiteral("40 mB"), 1000, 1800},
        {10, QStringLiteral(" 0 +1800"), QStringLiteral("40 mB"), 0, 1800},
        {10, QStringLiteral("+1000 +1800"), QStringLiteral("40 mB"), 1000, 1800},
        {11, QStringLiteral("0 +1300"), QStringLiteral("75 mB"), 0, 1300},
}};

// Some names mix Latin and Cyrillic look-alike letters; the escapes make the
// Cyrillic ones explicit.
const std::array<Spravka, SensorTypeCount> SpravkaTable = {{
        {QStringLiteral("TXA (K)"), 0, 10},
        {QStringLiteral("TXK (L)"), 10, 5},
        {QStringLiteral("\u0422\u041F\u0420 (\u0412)"), 15, 2},
        {QStringLiteral("T\u041F\u041F (S)"), 17, 3},
        {QStringLiteral("T\u041F\u041F (R)"), 20, 2},
        {QStringLiteral("T\u0416\u041A (J)"), 22, 7},
        {QStringLiteral("TMK (T)"), 29, 4},
        {QStringLiteral("TXK (E)"), 33, 1},
        {QStringLiteral("TBP (A-1)"), 34, 2},
        {QStringLiteral("TBP (A-2)"), 36, 2},
        {QStringLiteral("TBP (A-3)"), 38, 2},
        {QStringLiteral("THH (N)"), 40, 1},
}};

// The elements carry no names here, so an entry is known by its position or by its text: "$7" is
// at 0 and "$D" at 15. Inserting one in the middle would change what the later indexes mean. The
// array is not const, so a change made to an entry at run time holds for the whole program.
std::array<Komanda, 16> Komanda16 = {
        Komanda("$7"), Komanda("$9"), Komanda("$G"), Komanda("~"),  Komanda("$F"), Komanda("$L"),
        Komanda("$N"), Komanda("$K"), Komanda("$1"), Komanda("$2"), Komanda("$3"), Komanda("$4"),
        Komanda("$A"), Komanda("$B"), Komanda("$C"), Komanda("$D"),
};

// No text here also stands in Komanda16, so a text belongs to one array only. A comparison has to
// cover the whole string: "~C" begins with the "~" of the other array, and "$8" and "#8" differ
// only in their first character. This array can be written to as well; its indexes run from 0 for
// "$8" to 9 for "$0".
std::array<Komanda, 10> Komanda10 = {
        Komanda("$8"), Komanda("#8"), Komanda("#9"), Komanda("~C"), Komanda("#4"),
        Komanda("#0"), Komanda("$H"), Komanda("$M"), Komanda("#K"), Komanda("$0"),
};
