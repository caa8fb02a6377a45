/*
 * Checks the built-in tables of sensor types and ranges against each other and against values
 * written out here. SpravkaTable gives each type a name and a run of rows in TablDatTable, and a
 * range code is the index of such a row. The tests first prove that the runs join without gaps,
 * then that the texts agree with the numbers, then compare chosen names and rows exactly. The last
 * one checks the step from a type and a range within it to the code. The tables are only read, so
 * the tests may run in any order.
 */
#include "catalogue/catalogue.h"

#include <QRegularExpression>
#include <QTest>

namespace {
// The names as the transducer's documentation writes them, in code page 1251.
QByteArray cp1251(const QString &text) {
    QByteArray bytes;
    for (const QChar c : text) {
        // The 64 letters from U+0410 to U+044F lie in the same order from 0xC0 to 0xFF, so П,
        // U+041F, becomes 0xC0 + 0x0F = 0xCF. Any other character outside ASCII becomes "?", which
        // none of the expected names holds.
        const ushort u = c.unicode();
        if (u < 0x80)
            bytes.append(char(u));
        else if (u >= 0x0410 && u <= 0x044F)
            bytes.append(char(0xC0 + (u - 0x0410)));
        else
            bytes.append('?');
    }
    return bytes;
}
} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void typesCoverTheRangesInOrder();
    void rangeTextsNameTheirLimits();
    void names_data();
    void names();
    void rows_data();
    void rows();
    void rangeCodeOfRejectsOutOfTable();
};

void TestCatalogue::typesCoverTheRangesInOrder() {
    int next = 0;
    for (int t = 0; t < SensorTypeCount; ++t) {
        const Spravka &type = SpravkaTable[t];
        // Each type must start where the one before it ended, the first at 0. With the final sum
        // equal to RangeCount, every row belongs to exactly one type.
        QCOMPARE(type.firstRow, next);
        QVERIFY(type.rowCount > 0);
        for (int i = 0; i < type.rowCount; ++i)
            QCOMPARE(TablDatTable[type.firstRow + i].typeIndex, t);
        next += type.rowCount;
    }
    QCOMPARE(next, RangeCount);
}

void TestCatalogue::rangeTextsNameTheirLimits() {
    // Two signed whole numbers with one space between them and at most one before: " -200 +1350"
    // gives -200 and 1350, which must equal lo and hi.
    static const QRegularExpression limits(QStringLiteral(R"(^ ?([-+]?\d+) ([-+]?\d+)$)"));
    const QStringList signalTexts{"10 mB", "20 mB", "40 mB", "75 mB"};
    for (int r = 0; r < RangeCount; ++r) {
        const TablDat &row = TablDatTable[r];
        const auto m = limits.match(row.rangeText);
        QVERIFY2(m.hasMatch(), qPrintable(row.rangeText));
        QCOMPARE(m.captured(1).toDouble(), row.lo);
        QCOMPARE(m.captured(2).toDouble(), row.hi);
        QVERIFY(row.lo < row.hi);
        QVERIFY2(signalTexts.contains(row.signalText), qPrintable(QString::number(r)));
    }
}

void TestCatalogue::names_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    // The bytes tell apart letters that look the same: Latin T is 54, Cyrillic Т is D2. The names
    // mix both alphabets, so a name retyped in the wrong one looks right and fails here.
    QTest::newRow("TXA (K)") << 0 << QByteArray::fromHex("54584120284B29");
    QTest::newRow("TPR (B), all Cyrillic") << 2 << QByteArray::fromHex("D2CFD02028C229");
    QTest::newRow("TPP (S), Latin T") << 3 << QByteArray::fromHex("54CFCF20285329");
    QTest::newRow("TPP (R)") << 4 << QByteArray::fromHex("54CFCF20285229");
    QTest::newRow("TZhK (J)") << 5 << QByteArray::fromHex("54C6CA20284A29");
    QTest::newRow("TBP (A-3)") << 10 << QByteArray::fromHex("5442502028412D3329");
    QTest::newRow("THH (N)") << 11 << QByteArray::fromHex("54484820284E29");
}

void TestCatalogue::names() {
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QCOMPARE(cp1251(SpravkaTable[type].name), bytes);
}

void TestCatalogue::rows_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("rangeText");
    QTest::addColumn<QString>("signalText");
    QTest::newRow("first") << 0 << " -200 +1350"
                           << "75 mB";
    // The leading space is part of the text and is compared too.
    QTest::newRow("TXK (L) first") << 10 << " -200 +100"
                                   << "10 mB";
    QTest::newRow("TPP (S) second") << 18 << "+500 +1750"
                                    << "20 mB";
    QTest::newRow("TMK (T) first, chosen signal") << 29 << " -100 +200"
                                                  << "10 mB";
    QTest::newRow("TBP (A-1) second") << 35 << " +1000 +1800"
                                      << "40 mB";
    QTest::newRow("last") << 40 << "0 +1300"
                          << "75 mB";
}

void TestCatalogue::rows() {
    QFETCH(int, code);
    QTEST(TablDatTable[code].rangeText, "rangeText");
    QTEST(TablDatTable[code].signalText, "signalText");
}

void TestCatalogue::rangeCodeOfRejectsOutOfTable() {
    // Type 3 starts at row 17, so its second range, counted from 0, is 17 + 1 = 18.
    QCOMPARE(rangeCodeOf(3, 1), std::optional<int>(18));
    QCOMPARE(rangeCodeOf(11, 0), std::optional<int>(40));
    QCOMPARE(rangeCodeOf(-1, 0), std::nullopt);
    QCOMPARE(rangeCodeOf(12, 0), std::nullopt);
    // Type 7 has a single range. Unchecked, the sum would land on the first row of type 8 and give
    // a valid code of the wrong sensor.
    QCOMPARE(rangeCodeOf(7, 1), std::nullopt);
    QCOMPARE(rangeCodeOf(0, -1), std::nullopt);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
