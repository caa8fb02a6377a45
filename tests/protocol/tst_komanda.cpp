/*
 * Checks how a command is turned into the bytes to send. A Komanda keeps its text, the place where
 * parameters start, and a buffer with the text, CR LF and a closing NUL; SetParams() rebuilds all
 * but the bare command. The tests go through both command tables and then work on commands of
 * their own. The tables are shared and can be changed, so the check of their entries allows for
 * parameters set earlier.
 */
#include "platform/errors.h"
#include "protocol/komanda.h"

#include <QTest>

namespace {
// Takes the length from len and not from the closing NUL, so a wrong len shows in the comparison.
QByteArray sentBytes(const Komanda &k) {
    return QByteArray(k.buf, k.len);
}
} // namespace

class TestKomanda : public QObject {
    Q_OBJECT
private slots:
    void tables_data();
    void tables();
    void setParamsReplacesNeverAccumulates();
    void copyKeepsOldBytes();
    void overlongParametersAreRefused();
};

void TestKomanda::tables_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sixteen");
    QTest::addColumn<int>("slot");

    const char *sixteen[] = {"$7", "$9", "$G", "~",  "$F", "$L", "$N", "$K",
                             "$1", "$2", "$3", "$4", "$A", "$B", "$C", "$D"};
    const char *ten[] = {"$8", "#8", "#9", "~C", "#4", "#0", "$H", "$M", "#K", "$0"};
    for (int i = 0; i < 16; ++i)
        QTest::addRow("16/%d %s", i, sixteen[i]) << QString::fromLatin1(sixteen[i]) << true << i;
    for (int i = 0; i < 10; ++i)
        QTest::addRow("10/%d %s", i, ten[i]) << QString::fromLatin1(ten[i]) << false << i;
}

// Every entry as built: bare text, parameters start after it, text + CR LF.
void TestKomanda::tables() {
    QFETCH(QString, text);
    QFETCH(bool, sixteen);
    QFETCH(int, slot);
    const Komanda &k = sixteen ? Komanda16[slot] : Komanda10[slot];
    // paramPos counts from 1: for "$7" it is 3 and the bare text is the first 2 characters; for
    // "~" it is 2.
    QCOMPARE(k.text.left(k.paramPos - 1), text);
    QCOMPARE(k.paramPos, text.size() + 1);
    if (k.text == text) { // not yet given parameters by another test
        QCOMPARE(k.len, text.size() + 2);
        QCOMPARE(sentBytes(k), text.toLatin1() + "\r\n");
        QCOMPARE(k.buf[k.len], '\0');
    }
}

void TestKomanda::setParamsReplacesNeverAccumulates() {
    Komanda a("$A");
    a.SetParams("0CD");
    QCOMPARE(a.text, QString("$A0CD"));
    // Five characters and CR LF.
    QCOMPARE(a.len, 7);
    a.SetParams("CCD");
    QCOMPARE(sentBytes(a), QByteArray("$ACCD\r\n"));
    // Empty parameters bring back the bare command.
    a.SetParams(QString());
    QCOMPARE(sentBytes(a), QByteArray("$A\r\n"));

    Komanda mode("~");
    QCOMPARE(mode.paramPos, 2);
    QCOMPARE(mode.len, 3);
    mode.SetParams("2");
    QCOMPARE(sentBytes(mode), QByteArray("~2\r\n"));
}

void TestKomanda::copyKeepsOldBytes() {
    Komanda entry("$D");
    entry.SetParams("-37");
    // The copy must own its bytes; with a shared buffer it would turn into "$D0" below.
    const Komanda copy = entry;
    entry.SetParams("0");
    QCOMPARE(sentBytes(copy), QByteArray("$D-37\r\n"));
    QCOMPARE(sentBytes(entry), QByteArray("$D0\r\n"));
}

// The longest text that fits is 13 characters ("$C" and a positive
// coefficient); one more would overrun the 16-byte buffer.
void TestKomanda::overlongParametersAreRefused() {
    Komanda c("$C");
    c.SetParams("4.09600E+03");
    // 2 + 11 characters and CR LF make 15, and the NUL takes the last of the 16 bytes.
    QCOMPARE(c.len, 15);
    QCOMPARE(sentBytes(c), QByteArray("$C4.09600E+03\r\n"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, c.SetParams("-4.09600E+03"));
    // The refused call must leave the command as it was, still fit to send.
    QCOMPARE(sentBytes(c), QByteArray("$C4.09600E+03\r\n"));
}

QTEST_GUILESS_MAIN(TestKomanda)
#include "tst_komanda.moc"
