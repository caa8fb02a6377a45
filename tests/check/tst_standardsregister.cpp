// The register of reference standards: made from its events (add, version,
// retire, conflict), what a check may use, bad input refused; and through
// the journal: shared by two benches over the test server, listed offline
// from a bench's copy, covered by the journal's verification.
#include "check/standardsregister.h"
#include "journal/records.h"
#include "recordsbackend.h"

#include <QJsonArray>
#include <QTest>
#include <cmath>

namespace {

// A fixed day, so that no result hangs on the clock: the tests pass it to every fromEvents, load
// and usable, and count the validity dates from it.
const QDate kToday(2026, 12, 17);

// A standard the register accepts as it stands. The tests change one field of it at a time, so a
// refusal can only come from the field changed. The id is not set: the tests read it back from the
// event with entryId.
ReferenceStandard fields(const QString &name, const QDate &validUntil = kToday.addYears(1)) {
    ReferenceStandard s;
    s.name = name;
    s.type = QStringLiteral("калибратор температуры");
    s.serial = QStringLiteral("1024");
    s.certificate = QStringLiteral("С-ГЧЮ/17-12-2026/1");
    s.validUntil = validUntil;
    s.constant = 0.1;
    s.perDegree = 0.0002;
    return s;
}

// The events in the order given, a second apart.
QList<RecordEvent> inOrder(QList<RecordEvent> events) {
    // An offset fixed at +3 hours keeps the times alike on any machine. Events made in one test
    // may fall in the same millisecond, so the spacing here, not the making, decides which came
    // first. The list is taken by value: the caller's events keep their own times.
    const QDateTime t0 = QDateTime(kToday, QTime(9, 0), Qt::OffsetFromUTC, 3 * 3600);
    for (qsizetype i = 0; i < events.size(); ++i)
        events[i].time = t0.addSecs(i);
    return events;
}

// The reason is taken by reference on purpose. In must(addEvent(..., &why), why) the order in
// which the arguments are evaluated is open, and a copy could be made before the call has written
// its text. A refusal here ends the whole test program, not one test, because everything after it
// needs the value.
template <typename T> T must(const std::optional<T> &value, const QString &why) {
    if (!value)
        qFatal("refused: %s", qPrintable(why));
    return *value;
}

// Reads the id out of the event's JSON, where the register put it. A missing key gives an empty
// string and not an error.
QString entryId(const RecordEvent &e) {
    return e.details.value("standard").toObject().value("id").toString();
}

} // namespace

// Lets a ReferenceStandard be a column of a QTest data table, as badInputRefused needs.
Q_DECLARE_METATYPE(ReferenceStandard)

class TestStandardsRegister : public QObject {
    Q_OBJECT
private slots:
    // QTest runs these slots in the order declared; a slot ending in _data fills the rows for the
    // slot of the same name and is not run as a test itself.
    void addVersionRetire();
    void whatACheckMayUse_data();
    void whatACheckMayUse();
    void prefixNamesAnEntryWhenUnique();
    void versionsMadeAtOnceAreAConflict();
    void conflictCountsItsVersions_data();
    void conflictCountsItsVersions();
    void badInputRefused_data();
    void badInputRefused();
    void datesExactly_data();
    void datesExactly();
    void sharedByTwoBenchesAndKeptOffline();
};

// One entry through its whole life. A register never changes in place: versionEvent and
// retireEvent only make an event, and its effect shows once fromEvents has built a new register
// from the longer list.
void TestStandardsRegister::addVersionRetire() {
    QString why;
    const RecordEvent added = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    QCOMPARE(added.kind, RecordKind::Standard);
    QVERIFY(added.serial.isEmpty()); // the transducer's serial, not the standard's
    QCOMPARE(added.result, RecordResult::Ok);
    QCOMPARE(added.details.value("action").toString(), "add");
    QCOMPARE(added.message, "Эталон добавлен: КТ-500 № 1024");
    const QString id = entryId(added);

    // One event needs no inOrder, as there is nothing for it to come before or after.
    StandardsRegister reg = StandardsRegister::fromEvents({added}, kToday);
    QCOMPARE(reg.entries().size(), 1);
    QCOMPARE(reg.entries().first().state, StandardsRegister::State::Valid);

    ReferenceStandard renewed = fields("КТ-500", kToday.addYears(2));
    renewed.certificate = "С-ГЧЮ/01-01-2027/9";
    renewed.meterUncertainty = 0.002;
    renewed.meterUnit = "В";
    // The first eight digits of the id are enough to name the entry. The retirement below gives
    // the id in full, so both forms are tried.
    const RecordEvent version = must(reg.versionEvent(id.left(8), renewed, &why), why);
    QCOMPARE(version.details.value("action").toString(), "version");
    reg = StandardsRegister::fromEvents(inOrder({added, version}), kToday);
    QCOMPARE(reg.entries().size(), 1);
    StandardsRegister::Entry entry = reg.entries().first();
    // Both versions are kept, but only one is a head: a head is a version that no other replaces,
    // and the new version names the first in its replaces.
    QCOMPARE(entry.versions.size(), 2);
    QCOMPARE(entry.heads.size(), 1);
    QCOMPARE(entry.head().certificate, renewed.certificate);
    QCOMPARE(entry.head().replaces, entry.versions.first().version);
    QCOMPARE(StandardsRegister::meterText(entry.head()), "0,002 В");
    // The two parts stay apart in the text because the second grows with the temperature: at 500
    // °C this standard has 0.1 + 0.0002 × 500 = 0.2 °C.
    QCOMPARE(StandardsRegister::uncertaintyText(entry.head()), "0,1 °C + 0,0002·|t|");

    // Made from the register that already knows the second version, so the retirement follows that
    // one. Made from the first register it would be a second head and a conflict.
    const RecordEvent retired = must(reg.retireEvent(id, &why), why);
    QCOMPARE(retired.details.value("action").toString(), "retire");
    reg = StandardsRegister::fromEvents(inOrder({added, version, retired}), kToday);
    entry = reg.entries().first();
    QCOMPARE(entry.state, StandardsRegister::State::Retired);
    QVERIFY(entry.head().retired);
    // Retiring makes a new head that carries the fields of the version before it, so the last
    // certificate can still be read.
    QCOMPARE(entry.head().certificate, renewed.certificate);
    // Nothing more happens to a retired entry.
    QVERIFY(!reg.retireEvent(id, &why));
    QVERIFY2(why.contains("уже списан"), qPrintable(why));
    QVERIFY(!reg.versionEvent(id, renewed, &why));
    QVERIFY2(why.contains("списан"), qPrintable(why));
}

void TestStandardsRegister::whatACheckMayUse_data() {
    QTest::addColumn<QDate>("validUntil");
    QTest::addColumn<bool>("retire");
    QTest::addColumn<QString>("name"); // the entry asked for: "" is the one made
    QTest::addColumn<QString>("refusal");
    QTest::newRow("valid") << kToday.addDays(30) << false << ""
                           << "";
    // The last day counts as valid: validUntil equal to today is still usable, and the day after
    // is not.
    QTest::newRow("its last day") << kToday << false << ""
                                  << "";
    // 17 days past on kToday. The refusal names the standard, its number and the date, so the
    // whole text is compared and not a part of it.
    QTest::newRow("overdue, the date said")
            << QDate(2026, 11, 30) << false << ""
            << "срок действия эталона «КТ-500» № 1024 истёк 30.11.2026";
    QTest::newRow("retired") << kToday.addDays(30) << true << ""
                             << "эталон «КТ-500» № 1024 списан";
    // A prefix that fits no entry is repeated in the refusal as it was typed. The entry made for
    // the row is a valid one, so only the name asked for can be the cause.
    QTest::newRow("no such") << kToday.addDays(30) << false << "ffffffff"
                             << "нет такого эталона: ffffffff";
}

void TestStandardsRegister::whatACheckMayUse() {
    QFETCH(QDate, validUntil);
    QFETCH(bool, retire);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    QString why;
    // The times these events were made with are enough for the retirement to be built from them;
    // the register under test gets them through inOrder.
    QList<RecordEvent> events{
            must(StandardsRegister::addEvent(fields("КТ-500", validUntil), &why), why)};
    const QString id = entryId(events.first());
    if (retire)
        events.append(
                must(StandardsRegister::fromEvents(events, kToday).retireEvent(id, &why), why));
    const StandardsRegister reg = StandardsRegister::fromEvents(inOrder(events), kToday);
    // The valid rows expect an empty reason. Text left from an earlier call would fail them
    // although usable had refused nothing.
    why.clear();
    const auto used = reg.usable(name.isEmpty() ? id : name, kToday, &why);
    // Reason and result must agree: a refusal has a text and no value, an acceptance a value and
    // no text.
    QCOMPARE(why, refusal);
    QCOMPARE(used.has_value(), refusal.isEmpty());
    if (used)
        QCOMPARE(used->id.toString(QUuid::WithoutBraces), id);
    // The retired row has a state of its own, and in the row with an unknown name the refusal says
    // nothing about the entry made. Both are left out, which leaves Valid or Overdue to follow
    // from the refusal.
    if (!retire && name.isEmpty())
        QCOMPARE(reg.entries().first().state, refusal.isEmpty()
                                                      ? StandardsRegister::State::Valid
                                                      : StandardsRegister::State::Overdue);
}

// The id is used as the name too, so head().name tells which of the two entries was found.
void TestStandardsRegister::prefixNamesAnEntryWhenUnique() {
    QString why;
    QList<RecordEvent> events;
    for (const char *id :
         {"abcd1111-0000-4000-8000-000000000001", "abcd2222-0000-4000-8000-000000000002"}) {
        // addEvent chooses the id itself, so two ids with a common beginning can only be had by
        // writing them into the finished event.
        RecordEvent e = must(StandardsRegister::addEvent(fields(id), &why), why);
        QJsonObject standard = e.details.value("standard").toObject();
        standard.insert("id", QLatin1String(id));
        // value() gave a copy of the nested object. Without putting it back the event would keep
        // the id it was made with.
        e.details.insert("standard", standard);
        events.append(e);
    }
    const StandardsRegister reg = StandardsRegister::fromEvents(inOrder(events), kToday);
    // Eight digits tell the two apart: they part at the fifth, abcd1 and abcd2.
    QCOMPARE(reg.find("abcd2222")->head().name, "abcd2222-0000-4000-8000-000000000002");
    // The full id is also taken in braces and in capitals, the form QUuid prints by default being
    // the one with braces.
    QCOMPARE(reg.find("{ABCD1111-0000-4000-8000-000000000001}")->head().name,
             "abcd1111-0000-4000-8000-000000000001");
    // Four digits fit both entries. The search refuses and says how many fit; it does not take the
    // first.
    QVERIFY(!reg.find("abcd", &why));
    QVERIFY2(why.contains("подходят 2"), qPrintable(why));
    // An empty text is the beginning of every id, yet it is refused.
    QVERIFY(!reg.find("", &why));
}

void TestStandardsRegister::conflictCountsItsVersions_data() {
    QTest::addColumn<int>("heads");
    QTest::addColumn<QString>("said");
    // The rows follow the Russian plural: one form for 2 to 4, another from 5. Small numbers are
    // written as words, while from eleven on these rows expect figures.
    QTest::newRow("two") << 2 << "две версии, сделанные одновременно";
    QTest::newRow("three") << 3 << "три версии, сделанные одновременно";
    QTest::newRow("five") << 5 << "пять версий, сделанных одновременно";
    // Eleven ends in 1 but takes the form of five. A rule that looked at the last digit alone
    // would give it the singular, which is right for 21 in the next row.
    QTest::newRow("eleven") << 11 << "11 версий, сделанных одновременно";
    QTest::newRow("twenty-one") << 21 << "21 версия, сделанная одновременно";
    // Twenty-two takes the form of two, though it is written in figures.
    QTest::newRow("twenty-two") << 22 << "22 версии, сделанные одновременно";
}

// The conflict says how many versions were made at once, in words that
// agree with their number.
void TestStandardsRegister::conflictCountsItsVersions() {
    QFETCH(int, heads);
    QFETCH(QString, said);
    QString why;
    const RecordEvent added = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    const QString id = entryId(added);
    // Knows the first version only. Each event made from it below therefore replaces that same
    // version, and none replaces another.
    const StandardsRegister before = StandardsRegister::fromEvents({added}, kToday);
    QList<RecordEvent> events{added};
    for (int n = 0; n < heads; ++n) {
        ReferenceStandard changed = fields("КТ-500");
        // A certificate of its own for each version, С-0, С-1 and so on, so that no two have the
        // same contents.
        changed.certificate = QStringLiteral("С-%1").arg(n);
        events.append(must(before.versionEvent(id, changed, &why), why));
    }
    const StandardsRegister reg = StandardsRegister::fromEvents(inOrder(events), kToday);
    // The first version is replaced and so is no head: with two changes the entry has three
    // versions and two heads.
    QCOMPARE(reg.entries().first().heads.size(), heads);
    QVERIFY(!reg.usable(id, kToday, &why));
    QVERIFY2(why.contains(said), qPrintable(why));
}

// Two benches each make a version of the same head before either sees the
// other's: both heads are shown, neither is used, and one new version that
// replaces them both ends it. Two first versions of one id are the same.
void TestStandardsRegister::versionsMadeAtOnceAreAConflict() {
    // Both events below come from the register named before, which stands for what each bench
    // knew. The second is a retirement, so the conflict is between a live head and a retired one.
    QString why;
    const RecordEvent added = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    const QString id = entryId(added);
    const StandardsRegister before = StandardsRegister::fromEvents({added}, kToday);
    ReferenceStandard a = fields("КТ-500");
    a.certificate = "A";
    ReferenceStandard b = fields("КТ-500");
    b.certificate = "B";
    const RecordEvent onOne = must(before.versionEvent(id, a, &why), why);
    const RecordEvent onTwo = must(before.retireEvent(id, &why), why);
    StandardsRegister reg = StandardsRegister::fromEvents(inOrder({added, onOne, onTwo}), kToday);
    StandardsRegister::Entry entry = reg.entries().first();
    // The conflict comes before the other states: one head alone would be Valid and the other
    // Retired, and neither is chosen.
    QCOMPARE(entry.state, StandardsRegister::State::Conflict);
    QCOMPARE(StandardsRegister::stateText(entry.state), "конфликт");
    QCOMPARE(entry.heads.size(), 2);
    QVERIFY(!reg.usable(id, kToday, &why));
    QVERIFY2(why.contains("конфликт"), qPrintable(why));

    // Made from the register that has seen both heads, unlike the two events before it. That is
    // what lets this one version replace the pair.
    const RecordEvent resolved = must(reg.versionEvent(id, b, &why), why);
    reg = StandardsRegister::fromEvents(inOrder({added, onOne, onTwo, resolved}), kToday);
    entry = reg.entries().first();
    // Valid again although one of the heads replaced was a retirement: the state follows the head
    // that is left.
    QCOMPARE(entry.state, StandardsRegister::State::Valid);
    QCOMPARE(entry.heads.size(), 1);
    QCOMPARE(reg.usable(id, kToday, &why)->certificate, "B");

    // A second add with the first one's id written over its own. It replaces nothing, and neither
    // does the first, so the entry starts with two heads.
    RecordEvent twin = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    QJsonObject standard = twin.details.value("standard").toObject();
    standard.insert("id", id);
    twin.details.insert("standard", standard);
    reg = StandardsRegister::fromEvents(inOrder({added, twin}), kToday);
    // Entries are told apart by id and not by name or number: the two adds make one entry here
    // because the id is the same.
    QCOMPARE(reg.entries().size(), 1);
    QCOMPARE(reg.entries().first().state, StandardsRegister::State::Conflict);
}

void TestStandardsRegister::badInputRefused_data() {
    QTest::addColumn<ReferenceStandard>("standard");
    QTest::addColumn<QString>("field");
    // s is set back to good fields before every row. Otherwise the fault of one row would still be
    // there in the next and might be the one reported.
    ReferenceStandard s = fields("КТ-500");
    s.constant = -0.1;
    QTest::newRow("U negative") << s << "постоянная часть";
    s = fields("КТ-500");
    // NaN is neither below zero nor above a limit, as every such comparison with it is false. It
    // needs a test of its own.
    s.perDegree = std::nan("");
    QTest::newRow("U not a number") << s << "доля |t|";
    s = fields("КТ-500");
    // QDate makes no date of 30 February but an invalid one, so the register sees a standard
    // without a date.
    s.validUntil = QDate(2026, 2, 30);
    QTest::newRow("no date") << s << "срок действия";
    s = fields(" ");
    QTest::newRow("no name") << s << "название";
    s = fields("КТ-500");
    // The figure is within its limit. What is refused is the unit: the other rows use В and мА.
    s.meterUncertainty = 0.01;
    s.meterUnit = "мВ";
    QTest::newRow("meter's unit") << s << "единица измерителя";
    // Each row holds a pointer to the member it spoils, so one loop serves three fields. The last
    // text is part of the refusal expected: the figure as given, with a decimal comma, and where
    // the row has it the limit passed.
    const QList<std::tuple<const char *, double ReferenceStandard::*, double, QString>> absurd{
            {"U above 100 °C", &ReferenceStandard::constant, 100.001, "100,001 °C - больше 100 °C"},
            {"U of 1e308 °C", &ReferenceStandard::constant, 1e308, "1e+308 °C - больше 100 °C"},
            {"U infinite", &ReferenceStandard::constant, qInf(), "inf °C - не число"},
            {"per degree above 0.1", &ReferenceStandard::perDegree, 0.1001, "0,1001 - больше 0,1"},
            {"per degree of 1e23", &ReferenceStandard::perDegree, 1e23, "1e+23 - больше 0,1"},
            {"per degree negative", &ReferenceStandard::perDegree, -1e-9, "-1e-09 - меньше нуля"},
            {"meter above 1 V", &ReferenceStandard::meterUncertainty, 1.5, "1,5 В - больше 1 В"},
            {"meter negative", &ReferenceStandard::meterUncertainty, -0.001, "-0,001 В - меньше"},
            {"meter not a number", &ReferenceStandard::meterUncertainty, std::nan(""), "nan В"}};
    for (const auto &[name, field, value, said] : absurd) {
        s = fields("КТ-500");
        // A good meter first, for the rows that spoil another field. The rows on the meter then
        // overwrite its figure and keep the unit, which their texts repeat.
        s.meterUnit = "В";
        s.meterUncertainty = 0.002;
        s.*field = value;
        QTest::newRow(name) << s << said;
    }
    // The limit is 1 in either unit: 1.01 мА is refused as 1.5 В is above, and the text shows the
    // unit used.
    s = fields("КТ-500");
    s.meterUnit = "мА";
    s.meterUncertainty = 1.01;
    QTest::newRow("meter above 1 mA") << s << "1,01 мА - больше 1 мА";
    s = fields("КТ-500");
    // The identity is optional, but once given it has to be whole: a model of one blank counts as
    // none.
    s.identity = InstrumentIdentity{"FLUKE", " ", "1024", ""};
    QTest::newRow("instrument without a model") << s << "изготовитель или модель";
}

void TestStandardsRegister::badInputRefused() {
    QFETCH(ReferenceStandard, standard);
    QFETCH(QString, field);
    QString why;
    // The same fields must be refused on both ways into the register, as a new entry and as a new
    // version, and for the same reason.
    QVERIFY(!StandardsRegister::addEvent(standard, &why));
    QVERIFY2(why.contains(field), qPrintable(why));
    const RecordEvent added = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    const StandardsRegister reg = StandardsRegister::fromEvents({added}, kToday);
    // Emptied so that the text of the first refusal cannot pass for that of the second.
    why.clear();
    QVERIFY(!reg.versionEvent(entryId(added), standard, &why));
    QVERIFY2(why.contains(field), qPrintable(why));
    // Good fields for an entry that does not exist: here the id is the only thing to refuse.
    QVERIFY(!reg.versionEvent("00000000", fields("КТ-500"), &why));
    QCOMPARE(why, "нет такого эталона: 00000000");
}

void TestStandardsRegister::datesExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date"); // null: refused
    QTest::newRow("a date") << "2027-11-30" << QDate(2027, 11, 30);
    QTest::newRow("leap day") << "2028-02-29" << QDate(2028, 2, 29);
    // The next rows begin with a whole, real date and add something to it. A reader that stops
    // after ten characters would take them.
    QTest::newRow("trailing letter") << "2027-11-30x" << QDate();
    QTest::newRow("trailing SQL") << "2027-11-30'; --" << QDate();
    QTest::newRow("with a time") << "2027-11-30T10:00" << QDate();
    QTest::newRow("trailing blank") << "2027-11-30 " << QDate();
    // 2027 is no leap year, unlike 2028 above: the form is right and the day is not.
    QTest::newRow("no such day") << "2027-02-29" << QDate();
    QTest::newRow("month 13") << "2027-13-01" << QDate();
    QTest::newRow("one-digit month") << "2027-1-30" << QDate();
    QTest::newRow("signed year") << "+2027-11-30" << QDate();
    // Full-width digits are digits to QChar::isDigit and to a Unicode-aware pattern, so a test for
    // digits must mean 0 to 9 only.
    QTest::newRow("other digits") << "２０２７-11-30" << QDate();
    QTest::newRow("day first") << "30.11.2027" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

// A date of the register is exactly YYYY-MM-DD: what Qt's ISO reading would
// cut short to a date is refused, as is a day the calendar has not. The
// largest figures a standard may have are taken.
void TestStandardsRegister::datesExactly() {
    QFETCH(QString, text);
    QFETCH(QDate, date);
    // A refusal becomes the null QDate, the value the refused rows hold, so one comparison serves
    // both kinds of row.
    QCOMPARE(ReferenceStandard::dateFrom(text).value_or(QDate()), date);
    ReferenceStandard s = fields("КТ-500");
    // In the refused rows this is an invalid date, and addEvent must refuse it too. Only the date
    // can be the cause, as the figures below are at their limits and not past them.
    s.validUntil = date;
    s.constant = ReferenceStandard::MaxConstant;
    s.perDegree = ReferenceStandard::MaxPerDegree;
    // The limits themselves are allowed: 100.001 °C was refused above, 100 °C is taken here.
    s.meterUncertainty = ReferenceStandard::MaxMeter;
    s.meterUnit = "мА";
    QString why;
    const auto added = StandardsRegister::addEvent(s, &why);
    QCOMPARE(added.has_value(), date.isValid());
    // The date goes through the event's JSON, where it is text, and must come back as the same
    // day.
    if (added)
        QCOMPARE(ReferenceStandard::fromJson(added->details.value("standard").toObject())
                         ->validUntil,
                 date);
}

// Two benches, each its own file, one server: what one adds the other
// lists after its next sending; with the server gone, from its copy; two
// versions made at once show as a conflict on both; the journal's
// verification covers the register's events.
void TestStandardsRegister::sharedByTwoBenchesAndKeptOffline() {
    // The sharing needs a PostgreSQL server to run against. Where there is none the test is
    // skipped with the backend's reason, not failed.
    RecordsBackend backend(RecordsBackend::Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    // Declared before the Records that keep files in them: locals are destroyed in reverse order,
    // so the journals are gone before their directories are removed.
    QTemporaryDir first;
    QTemporaryDir second;
    Records one;
    one.open(first.filePath("bench.INI"), backend.benchUrl(1));
    Records two;
    two.open(second.filePath("bench.INI"), backend.benchUrl(2));
    // The first bench always goes first. After one pass the second has what the first sent, but
    // the first has not yet seen what the second sent after it.
    auto syncBoth = [&] {
        for (Records *bench : {&one, &two}) {
            bench->sync(true);
            QVERIFY(bench->waitForSync());
            QCOMPARE(bench->lastOutcome().problem, RecordSyncOutcome::Problem::None);
        }
    };

    QString why;
    const RecordEvent added = must(StandardsRegister::addEvent(fields("КТ-500"), &why), why);
    const QString id = entryId(added);
    // record gives back something only when it fails, hence the negation.
    QVERIFY(!StandardsRegister::record(one, added));
    syncBoth();
    // This register is kept and used again below, after the first bench has made its version: it
    // stands for what the second bench knew.
    StandardsRegister onTwo = StandardsRegister::load(two, &why, kToday);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(onTwo.entries().size(), 1);
    QCOMPARE(onTwo.usable(id.left(8), kToday, &why)->name, "КТ-500");

    // Each bench makes a version of the head it knows, neither seeing the other's.
    ReferenceStandard a = fields("КТ-500");
    a.certificate = "A";
    ReferenceStandard b = fields("КТ-500");
    b.certificate = "B";
    // Loaded before either new version is recorded, so it ends at the same head as onTwo. Both
    // versions then replace the first one.
    const StandardsRegister onOne = StandardsRegister::load(one, &why, kToday);
    QVERIFY(!StandardsRegister::record(one, *onOne.versionEvent(id, a)));
    QVERIFY(!StandardsRegister::record(two, *onTwo.versionEvent(id, b)));
    syncBoth();
    syncBoth(); // the first bench's copy takes the second's version
    for (Records *bench : {&one, &two}) {
        const StandardsRegister reg = StandardsRegister::load(*bench, &why, kToday);
        QCOMPARE(reg.entries().first().state, StandardsRegister::State::Conflict);
        QCOMPARE(reg.entries().first().heads.size(), 2);
    }

    // The second bench offline: its register is its own events and its copy.
    Records offline;
    // The second bench's own file with an address where no server answers; the timeout of one
    // second keeps a try at it short. No sync is asked for.
    offline.open(second.filePath("bench.INI"),
                 "postgresql://127.0.0.1:1/none?user=vilan8_bench2&connect_timeout=1");
    const StandardsRegister kept = StandardsRegister::load(offline, &why, kToday);
    // Having no server is not an error for load: the reason stays empty and the list is complete
    // as far as the copy goes.
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(kept.entries().size(), 1);
    // The added version, A and B: the first two were made on the other bench and are there only
    // through the copy, B is the bench's own.
    QCOMPARE(kept.entries().first().versions.size(), 3);
    QCOMPARE(kept.entries().first().state, StandardsRegister::State::Conflict);

    const JournalVerification report = one.verify();
    QVERIFY2(report.intact, qPrintable(report.problems.join("; ")));
    // Says that the server's side was compared as well, so an intact report does not rest on the
    // local file alone.
    QVERIFY(report.serverChecked);
    // The first bench recorded two events itself, the addition and its version A.
    QCOMPARE(report.chained, 2); // the copy of the other's version is no part of the chain
}

// Makes a main with a QCoreApplication, so the tests run without a display. The .moc is included
// below because the class with Q_OBJECT stands in a .cpp.
QTEST_GUILESS_MAIN(TestStandardsRegister)
#include "tst_standardsregister.moc"
