// Protocol numbers: a bench's own code and a count that never goes back,
// whatever happens to the journal or the bench file.
#include "journal/benchnumbers.h"
#include "journal/records.h"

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
    void journalsKeepTheCount_data();
    void journalsKeepTheCount();
    void countOfANumber_data();
    void countOfANumber();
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

namespace {

// A number taken as a check takes it, and its check recorded.
QString issue(Records &records, const QString &benchFile) {
    const auto number = BenchNumbers(benchFile).take(
            [&](const QString &code) { return records.highestIssued(code); });
    if (!number)
        return {};
    RecordEvent check = newRecordEvent(RecordKind::Check);
    check.serial = QStringLiteral("A-1");
    check.details.insert(QStringLiteral("number"), *number);
    return records.record(check) ? *number : QString();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray benchFile(const QString &code, const QByteArray &last) {
    return QStringLiteral("{\"format\": \"vilan8-bench\", \"code\": \"%1\", \"id\": \"%2\", "
                          "\"last\": %3}")
            .arg(code, QUuid::createUuid().toString(QUuid::WithoutBraces),
                 QString::fromLatin1(last))
            .toUtf8();
}

void removeJournal(const QString &path) {
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

void TestBenchNumbers::journalsKeepTheCount_data() {
    QTest::addColumn<QByteArray>("last"); // the bench file's count put in; empty: left
    QTest::addColumn<QString>("journal"); // "kept", "new" or "set aside"
    QTest::addColumn<bool>("sameCode");   // the next number continues the code
    QTest::newRow("set back") << QByteArray("2") << "kept" << true;
    QTest::newRow("zero") << QByteArray("0") << "kept" << true;
    QTest::newRow("set back, journal set aside") << QByteArray("1") << "set aside" << true;
    QTest::newRow("new journal beside an old bench file") << QByteArray() << "new" << true;
    QTest::newRow("at the last count") << QByteArray("999999") << "kept" << false;
    QTest::newRow("past the last count") << QByteArray("1000000") << "kept" << false;
    QTest::newRow("2^63-1") << QByteArray("9223372036854775807") << "kept" << false;
    QTest::newRow("overflowed") << QByteArray("-9223372036854775808") << "kept" << false;
    QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616") << "kept" << false;
    QTest::newRow("fraction") << QByteArray("4.5") << "kept" << false;
    QTest::newRow("not a number") << QByteArray("\"5\"") << "kept" << false;
    QTest::newRow("damaged") << QByteArray("}") << "kept" << false;
}

// Five checks numbered, then the bench file or the journal changed as a
// restore from an older copy or a hand leaves them: the next numbers are
// none of those issued, and continue the code while its count is usable.
void TestBenchNumbers::journalsKeepTheCount() {
    QFETCH(QByteArray, last);
    QFETCH(QString, journal);
    QFETCH(bool, sameCode);
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    const QString journalFile = Records::fileBeside(settings);
    const QString bench = BenchNumbers::fileBeside(journalFile);
    QSet<QString> issued;
    QString code;
    {
        Records records;
        records.open(settings);
        for (int i = 0; i < 5; ++i)
            issued.insert(issue(records, bench));
        code = BenchNumbers(bench).bench()->code;
    }
    QCOMPARE(issued.size(), 5);
    if (journal == "new")
        removeJournal(journalFile);
    if (journal == "set aside") {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::rename(journalFile + QLatin1String(suffix),
                          journalFile + ".corrupt-20270101-120000" + QLatin1String(suffix));
    }
    if (!last.isEmpty())
        writeFile(bench, last == "}" ? QByteArray("{\"format\": \"vilan8-bench\"")
                                     : benchFile(code, last));

    Records records;
    records.open(settings);
    for (int i = 0; i < 3; ++i) {
        const QString next = issue(records, bench);
        QVERIFY2(!next.isEmpty() && !issued.contains(next), qPrintable(next));
        issued.insert(next);
        if (i == 0) {
            QCOMPARE(next.startsWith(code + "-"), sameCode);
            QCOMPARE(next.endsWith(sameCode ? "-0006" : "-0001"), true);
        }
    }
}

void TestBenchNumbers::countOfANumber_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<qint64>("count");
    QTest::newRow("of the code") << "ABCDEF-0042" << qint64(42);
    QTest::newRow("past 9999") << "ABCDEF-12345" << qint64(12345);
    QTest::newRow("the last") << "ABCDEF-999999" << BenchNumbers::MaxCount;
    QTest::newRow("past the last") << "ABCDEF-1000000" << qint64(1000000);
    QTest::newRow("overflowed") << "ABCDEF--9223372036854775808" << BenchNumbers::MaxCount + 1;
    QTest::newRow("too long") << "ABCDEF-99999999999999999999" << BenchNumbers::MaxCount + 1;
    QTest::newRow("bare code") << "ABCDEF-" << BenchNumbers::MaxCount + 1;
    QTest::newRow("another code") << "ABCDEG-0042" << qint64(0);
    QTest::newRow("a code's start") << "ABCDEFG-0042" << qint64(0);
    QTest::newRow("none") << "" << qint64(0);
}

// The journals' numbers as a bench's count: one that is no count tells the
// code is spent, so that a new one is taken.
void TestBenchNumbers::countOfANumber() {
    QFETCH(QString, number);
    QFETCH(qint64, count);
    QCOMPARE(BenchNumbers::countOf(number, "ABCDEF"), count);
}

QTEST_GUILESS_MAIN(TestBenchNumbers)
#include "tst_benchnumbers.moc"
