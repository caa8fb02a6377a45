// Protocol numbers: a bench's own code and a count that never goes back,
// whatever happens to the journal or the bench file.
#include "journal/benchnumbers.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestBenchNumbers : public QObject {
    Q_OBJECT
private slots:
    void numbersOfOneBenchCountUp();
    void numbersNeverRepeat_data();
    void numbersNeverRepeat();
    void benchesHaveTheirOwnCodes();
};

void TestBenchNumbers::numbersOfOneBenchCountUp() {
    QTemporaryDir dir;
    const QString path = BenchNumbers::fileBeside(dir.filePath("vilan8-records.sqlite"));
    BenchNumbers numbers(path);
    const auto first = numbers.take();
    QVERIFY(first);
    QVERIFY(BenchNumbers::isCode(first->left(BenchNumbers::CodeLength)));
    QCOMPARE(first->mid(BenchNumbers::CodeLength), QString("-0001"));
    // Another object, as another program on the bench would have.
    QCOMPARE(*BenchNumbers(path).take(), first->left(7) + "0002");
    QCOMPARE(numbers.bench()->last, 2);
    QCOMPARE(BenchNumbers::number("ABCDEF", 12345), QString("ABCDEF-12345"));
}

void TestBenchNumbers::numbersNeverRepeat_data() {
    QTest::addColumn<QByteArray>("file"); // the bench file as found; null: removed
    QTest::newRow("removed") << QByteArray();
    QTest::newRow("damaged") << QByteArray("{\"format\": \"vilan8-bench\", \"code\": ");
    QTest::newRow("emptied") << QByteArray("");
    QTest::newRow("count gone back")
            << QByteArray("{\"format\": \"vilan8-bench\", \"code\": \"ABCDEF\", \"last\": -1}");
}

// A bench file that is lost or cannot be read gives a new code: numbers
// already issued under the old one are never given again.
void TestBenchNumbers::numbersNeverRepeat() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath("vilan8-bench.json");
    BenchNumbers numbers(path);
    const QString code = numbers.bench()->code;
    QVERIFY(numbers.take());
    QFile::remove(path);
    if (!file.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    const auto next = numbers.take();
    QVERIFY(next);
    QVERIFY(!next->startsWith(code));
    QVERIFY(next->endsWith("-0001"));
    if (!file.isNull())
        QCOMPARE(QDir(dir.path()).entryList({"vilan8-bench.json.damaged-*"}).size(), 1);
}

// Codes are random, not made of the host's name; another bench's code is
// replaced on request, the bench keeping its identity.
void TestBenchNumbers::benchesHaveTheirOwnCodes() {
    QSet<QString> codes;
    for (int i = 0; i < 50; ++i) {
        QTemporaryDir dir;
        codes.insert(BenchNumbers(dir.filePath("b.json")).bench()->code);
    }
    QCOMPARE(codes.size(), 50);

    QTemporaryDir dir;
    BenchNumbers numbers(dir.filePath("b.json"));
    const BenchNumbers::Bench before = *numbers.bench();
    QVERIFY(numbers.take());
    const BenchNumbers::Bench after = *numbers.replaceCode();
    QVERIFY(after.code != before.code);
    QCOMPARE(after.id, before.id);
    QCOMPARE(after.last, 0);

    // A folder that takes no file: said, and no number given.
    QString error;
    QVERIFY(!BenchNumbers("/proc/vilan8/b.json").take(&error));
    QVERIFY2(error.contains("/proc/vilan8/b.json"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestBenchNumbers)
#include "tst_benchnumbers.moc"
