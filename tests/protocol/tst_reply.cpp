/*
 * Checks how the bytes received by one tick become a Reply. An answer is accepted only when it
 * starts with "!", ends with CR or LF, holds no NUL and has nothing more waiting behind it. Its
 * text is then the answer without the last byte, and its payload is the text without the "!" and
 * with the decimal point replaced by the given separator. Anything else is NotUnderstood with both
 * strings empty, so a damaged answer cannot pass for a value.
 */
#include "protocol/reply.h"

#include <QTest>

// Lets a Status be a column of the test table.
Q_DECLARE_METATYPE(Reply::Status)

class TestReply : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
};

void TestReply::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("moreWaiting");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<Reply::Status>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("payload");

    using S = Reply::Status;
    const QByteArray full = "!" + QByteArray(29, '7') + "\r"; // 31 bytes, the most a tick takes
    QTest::newRow("ack with CR") << QByteArray("!\r") << false << "." << S::Accepted << "!"
                                 << "";
    QTest::newRow("ack with LF") << QByteArray("!5\n") << false << "." << S::Accepted << "!5"
                                 << "5";
    // Only the payload takes the separator; the text keeps the point as received.
    QTest::newRow("point to comma")
            << QByteArray("!12.5\r") << false << "," << S::Accepted << "!12.5"
            << "12,5";
    QTest::newRow("point stays point")
            << QByteArray("!-1.25\r") << false << "." << S::Accepted << "!-1.25"
            << "-1.25";
    // Just the final byte is cut off, so the CR before an LF stays in both strings.
    QTest::newRow("CR LF keeps the CR")
            << QByteArray("!00\r\n") << false << "." << S::Accepted << "!00\r"
            << "00\r";
    QTest::newRow("31 bytes") << full << false << "." << S::Accepted << "!" + QString(29, '7')
                              << QString(29, '7');

    QTest::newRow("nothing") << QByteArray() << false << "." << S::NotUnderstood << ""
                             << "";
    QTest::newRow("question mark") << QByteArray("?\r") << false << "." << S::NotUnderstood << ""
                                   << "";
    QTest::newRow("digit first") << QByteArray("1!\r") << false << "." << S::NotUnderstood << ""
                                 << "";
    // Cut off at the tick or garbled on the line: never a value or a success.
    QTest::newRow("no line end yet") << QByteArray("!123") << false << "." << S::NotUnderstood << ""
                                     << "";
    // The first byte alone is not enough: "!" with a line end is the shortest answer accepted.
    QTest::newRow("lone bang") << QByteArray("!") << false << "." << S::NotUnderstood << ""
                               << "";
    QTest::newRow("garbled last byte")
            << QByteArray("!00e") << false << "." << S::NotUnderstood << ""
            << "";
    // The length is given because the literal holds a NUL, at which QByteArray would otherwise
    // stop, leaving "!00". The 12 bytes do end in CR, so the NUL alone is the reason for the
    // refusal.
    QTest::newRow("NUL inside") << QByteArray("!00\0garbage\r", 12) << false << "."
                                << S::NotUnderstood << ""
                                << "";
    // The same 31 bytes are accepted above; only the flag differs. Bytes still waiting mean that
    // this line end may not be the end of the answer.
    QTest::newRow("more than 31 waiting") << full << true << "." << S::NotUnderstood << ""
                                          << "";
}

void TestReply::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, moreWaiting);
    QFETCH(QString, separator);
    const Reply reply = Reply::decode(bytes, separator, moreWaiting);
    QTEST(reply.status, "status");
    QTEST(reply.text, "text");
    QTEST(reply.payload, "payload");
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
