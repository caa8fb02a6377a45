#include "protocol/reply.h"

#include <QTest>

Q_DECLARE_METATYPE(Reply::Status)

class TestReply : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
};

void TestReply::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<Reply::Status>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("payload");

    using S = Reply::Status;
    QTest::newRow("nothing") << QByteArray() << "." << S::NoReply << "" << "";
    QTest::newRow("question mark") << QByteArray("?\r") << "." << S::NotUnderstood << "" << "";
    QTest::newRow("digit first") << QByteArray("1!\r") << "." << S::NotUnderstood << "" << "";
    QTest::newRow("ack with CR") << QByteArray("!\r") << "." << S::Accepted << "!" << "";
    QTest::newRow("lone bang") << QByteArray("!") << "." << S::Accepted << "" << "";
    QTest::newRow("CR LF keeps the CR") << QByteArray("!00\r\n") << "." << S::Accepted << "!00\r" << "00\r";
    QTest::newRow("any last byte dropped") << QByteArray("!0A7") << "." << S::Accepted << "!0A" << "0A";
    QTest::newRow("point to comma") << QByteArray("!12.5\r") << "," << S::Accepted << "!12.5" << "12,5";
    QTest::newRow("point stays point") << QByteArray("!-1.25\r") << "." << S::Accepted << "!-1.25" << "-1.25";
    QTest::newRow("NUL ends the text") << QByteArray("!12\0" "34\r", 7) << "." << S::Accepted << "!12" << "12";
    const QByteArray capped = "!" + QByteArray(29, '7') + "X"; // 31 bytes as read at a tick
    QTest::newRow("31 bytes") << capped << "." << S::Accepted << "!" + QString(29, '7') << QString(29, '7');
}

void TestReply::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, separator);
    const Reply reply = Reply::decode(bytes, separator);
    QTEST(reply.status, "status");
    QTEST(reply.text, "text");
    QTEST(reply.payload, "payload");
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
