// The profile file: what it holds, every check before anything is sent,
// and the comparison of a write with its read-back.
#include "device/profile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The base that the other tests alter one piece at a time. Its values must stay consistent with
// each other: the sensor and range texts belong to range code 23, and -50 to 700 lies inside -100
// to 760. Otherwise a row meant to show one fault would fail on another. The sensor name mixes a
// Latin T with Cyrillic letters.
QJsonObject validProfile() {
    return QJsonObject{
            {"format", "vilan8-configuration"},
            {"version", 1},
            {"sensor", QStringLiteral("T\u0416\u041A (J)")},
            {"range", "-100 +760"},
            {"rangeCode", 23},
            {"workingMin", -50},
            {"workingMax", 700},
            {"breakLevel", 110},
            {"coldJunctionCorrection", -1.5},
            {"compensation", "on"},
            {"coldJunctionSensor", "external"},
            {"output", "0-5mA"},
    };
}

QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson();
}

} // namespace

// Qt Test calls the private slots in the order declared and runs a slot once per row of the
// function that has the same name plus _data, so the two names must be changed together.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void valuesAsTheTransducerReportedThem_data();
    void valuesAsTheTransducerReportedThem();
    void faults_data();
    void faults();
    void repeatedKeys_data();
    void repeatedKeys();
    void differences_data();
    void differences();
    void differencesOfTheChoices();
    void changesOnWriting();
    void readFileWithinItsLimit();
};

// Reads the valid profile, checks the fields it fills, then writes it back. Both directions are
// needed: a key that reading and writing both mishandled in the same way would survive the round
// trip alone.
void TestProfile::roundTrip() {
    const Profile::Loaded loaded = Profile::fromJson(json(validProfile()));
    QVERIFY2(loaded.configuration, qPrintable(loaded.error));
    const Configuration &c = *loaded.configuration;
    QCOMPARE(c.rangeCode, 23);
    QCOMPARE(c.workingMin, -50.0);
    QCOMPARE(c.breakLevel, 110.0);
    QVERIFY(c.compensation);
    QCOMPARE(c.sensor, ColdJunctionSensor::External);
    // The text "0-5mA" is held as index 1.
    QCOMPARE(c.outputType, 1);

    const QJsonObject written = QJsonDocument::fromJson(Profile::toJson(c)).object();
    // Compared as parsed objects, so neither the order of the keys nor the white space of the
    // written text matters.
    QCOMPARE(written, validProfile());
    QCOMPARE(Profile::fromJson(Profile::toJson(c)).configuration, loaded.configuration);
}

void TestProfile::valuesAsTheTransducerReportedThem_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("json");
    QTest::newRow("minimum with two decimals") << "workingMin" << -100.55 << "-100.55";
    QTest::newRow("maximum with three") << "workingMax" << 1000.555 << "1000.555";
    QTest::newRow("correction with four") << "coldJunctionCorrection" << 1.2345 << "1.2345";
    QTest::newRow("a small minimum") << "workingMin" << -0.04 << "-0.04";
    // The product is a hair below 29, and the written text must still be 29 rather than all
    // seventeen digits.
    QTest::newRow("break level of 0.29 without the product's tail")
            << "breakLevel" << 0.29 * 100.0 << "29"; // 28.999999999999996
    QTest::newRow("break level of 0.255") << "breakLevel" << 0.255 * 100.0 << "25.5";
}

// A profile holds what the transducer said, not the window's rounding of it.
void TestProfile::valuesAsTheTransducerReportedThem() {
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(QString, json);
    // The other fields keep their defaults, which is where the sensor and range texts checked at
    // the end come from.
    Configuration c;
    if (key == "workingMin")
        c.workingMin = value;
    else if (key == "workingMax")
        c.workingMax = value;
    else if (key == "breakLevel")
        c.breakLevel = value;
    else
        c.coldJunctionCorrection = value;
    const QByteArray text = Profile::toJson(c);
    const QByteArray entry = QStringLiteral("\"%1\": %2").arg(key, json).toUtf8();
    // The entry must be followed by the end of its line, with a comma unless it is the last
    // member. Without that, an expected 29 would also match 29.5 or 29.000000000000004.
    QVERIFY2(text.contains(entry + ",\n") || text.contains(entry + "\n"), text.constData());
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    QCOMPARE(object.value("sensor").toString(), QString("TXA (K)"));
    QCOMPARE(object.value("range").toString(), QString("-200 +1350")); // no leading blank
}

void TestProfile::faults_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // Inserting under a key that exists replaces its value, so each row differs from the valid
    // profile in that key alone.
    auto with = [](const char *key, const QJsonValue &value) {
        QJsonObject o = validProfile();
        o.insert(key, value);
        return json(o);
    };
    auto without = [](const char *key) {
        QJsonObject o = validProfile();
        o.remove(key);
        return json(o);
    };

    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "не JSON";
    QTest::newRow("an array") << QByteArray("[1, 2]") << "ожидается объект JSON";
    QTest::newRow("another format") << with("format", "something") << "ключ \"format\"";
    QTest::newRow("version 2") << with("version", 2)
                               << "ключ \"version\": версия 2 не поддерживается";
    QTest::newRow("missing key") << without("workingMax") << "нет ключа \"workingMax\"";
    QTest::newRow("text for a number")
            << with("breakLevel", "100") << "ключ \"breakLevel\": ожидается число";
    QTest::newRow("number for a text") << with("sensor", 5) << "ключ \"sensor\": ожидается строка";
    QTest::newRow("range code beyond the table") << with("rangeCode", 41) << "ключ \"rangeCode\"";
    QTest::newRow("range code not whole") << with("rangeCode", 2.5) << "ключ \"rangeCode\"";
    // Found by fuzzing: a code beyond any int was converted to one.
    QTest::newRow("range code beyond any int") << with("rangeCode", 1e31) << "ключ \"rangeCode\"";
    QTest::newRow("range code below any int") << with("rangeCode", -1e31) << "ключ \"rangeCode\"";
    // TXA (K) is itself a name the catalogue knows, so the fault lies only in its pairing with
    // code 23.
    QTest::newRow("sensor of another code")
            << with("sensor", "TXA (K)")
            << "ключ \"sensor\": \"TXA (K)\" не соответствует коду диапазона 23";
    QTest::newRow("range of another code") << with("range", "0 +760") << "ключ \"range\"";
    QTest::newRow("compensation word") << with("compensation", "yes") << "ключ \"compensation\"";
    QTest::newRow("sensor word") << with("coldJunctionSensor", "outer")
                                 << "ключ \"coldJunctionSensor\"";
    QTest::newRow("output") << with("output", "4-20mA") << "ключ \"output\"";
    QTest::newRow("correction beyond 9") << with("coldJunctionCorrection", 9.5)
                                         << "ключ \"coldJunctionCorrection\": Значение коррекции "
                                            "температуры\nвне допустимого диапазона!";
    QTest::newRow("break level beyond 120")
            << with("breakLevel", 130)
            << "ключ \"breakLevel\": Значение сигнала обрыв\nвне допустимого диапазона!";
    // Both limits are outside -100 to 760: 800 is above it and -200 below it. Only one error is
    // reported, so the row fixes the order of the checks.
    QTest::newRow("maximum beyond the range, minimum too: maximum first") << [] {
        QJsonObject o = validProfile();
        o.insert("workingMax", 800);
        o.insert("workingMin", -200);
        return json(o);
    }() << "ключ \"workingMax\": Верхнее значение диапазона \nвне допустимого диапазона датчика!";
    // 701 is inside the sensor's -100 to 760 but above the working maximum of 700, so it is the
    // comparison of the two limits that refuses it, with the same message as for a minimum outside
    // the range.
    QTest::newRow("minimum above the maximum") << with("workingMin", 701)
                                               << "ключ \"workingMin\": Нижнее значение диапазона "
                                                  "\nвне допустимого диапазона датчика!";
}

// The expected text is only a part of the error, so a row may give just the key or go as far as
// the whole message. A refused profile must yield no configuration at all.
void TestProfile::faults() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const Profile::Loaded loaded = Profile::fromJson(text);
    QVERIFY(!loaded.configuration);
    QVERIFY2(loaded.error.contains(error), qPrintable(loaded.error));
}

void TestProfile::repeatedKeys_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("repeated"); // empty: the profile is taken
    // The valid profile with more members at its end.
    auto plus = [](const char *members) {
        // The last closing brace is the one that ends the outer object, so the new members land at
        // the top level, after the valid ones. The first breakLevel is therefore 110 and the added
        // one 100.
        QByteArray text = json(validProfile());
        return text.insert(text.lastIndexOf('}'), QByteArray(", ") + members);
    };

    QTest::newRow("a key given twice") << plus(R"("breakLevel": 100)") << "breakLevel";
    QTest::newRow("the second spelled with an escape")
            << plus(R"("\u0062reakLevel": 100)") << "breakLevel";
    QTest::newRow("an unknown key given twice") << plus(R"("note": 1, "note": 2)") << "note";
    // Only repeats at the top level are refused. This row also shows that an unknown key is
    // accepted when it is given once.
    QTest::newRow("twice in a nested object") << plus(R"("note": {"a": 1, "a": [{"a": 2}]})") << "";
    // The value holds escaped quotes, unmatched brackets and an escaped backslash just before its
    // closing quote. Code that lost track of where the string ends would take breakLevel for a
    // second key or miscount the nesting.
    QTest::newRow("a value that reads like a key")
            << plus(R"("note": "\"breakLevel\": 5, {[\\", "more": "breakLevel")") << "";
}

// The document would keep one of the values without a word.
void TestProfile::repeatedKeys() {
    QFETCH(QByteArray, text);
    QFETCH(QString, repeated);
    // Qt must accept the text as an object first, so that a refusal below comes from the repeated
    // key and not from a slip in the row's syntax.
    QVERIFY2(QJsonDocument::fromJson(text).isObject(), text.constData());
    const Profile::Loaded loaded = Profile::fromJson(text);
    if (repeated.isEmpty()) {
        QVERIFY2(loaded.configuration, qPrintable(loaded.error));
        return;
    }
    QVERIFY(!loaded.configuration);
    // The whole message is compared, and it names the key in its decoded form even when the second
    // spelling used an escape.
    QCOMPARE(loaded.error, QStringLiteral("ключ \"%1\": указан дважды").arg(repeated));
}

void TestProfile::differences_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("read");
    QTest::addColumn<QString>("writtenText"); // empty: no difference
    QTest::addColumn<QString>("readText");
    // Compared as the write sends each value: "000.0##", "###0.0#", "0.0##",
    // and the break level as a fraction "##0.0".
    QTest::newRow("same") << "workingMax" << 700.0 << 700.0 << ""
                          << "";
    // The maximum is sent with at most two decimals, so 700.0004 goes out as 700.0 and equals what
    // was written.
    QTest::newRow("below every precision") << "workingMax" << 700.0 << 700.0004 << ""
                                           << "";
    QTest::newRow("minimum of two decimals") << "workingMin" << -100.55 << -100.55 << ""
                                             << "";
    QTest::newRow("maximum the line rounds") << "workingMax" << 1000.56 << 1000.555 << ""
                                             << "";
    // As fractions with one decimal, 30 is 0.3 and 25.5 is 0.255, which rounds to 0.3 as well, so
    // the two levels count as equal.
    QTest::newRow("break level the line rounds") << "breakLevel" << 30.0 << 25.5 << ""
                                                 << "";
    QTest::newRow("correction the line rounds") << "coldJunctionCorrection" << 1.235 << 1.2345 << ""
                                                << "";
    QTest::newRow("maximum") << "workingMax" << 700.0 << 1350.0 << "700.0"
                             << "1350.0";
    // The minimum keeps up to three decimals, so a change of 0.001 shows here, while the maximum
    // would lose it.
    QTest::newRow("minimum in its third decimal")
            << "workingMin" << -100.55 << -100.551 << "-100.55"
            << "-100.551";
    QTest::newRow("maximum in its second decimal")
            << "workingMax" << 1000.56 << 1000.55 << "1000.56"
            << "1000.55";
    // The fractions 1.1 and 1.0 differ, but the texts reported are in the profile's own unit,
    // 110.0 and 100.0.
    QTest::newRow("break level") << "breakLevel" << 110.0 << 100.0 << "110.0"
                                 << "100.0";
}

void TestProfile::differences() {
    QFETCH(QString, key);
    QFETCH(double, written);
    QFETCH(double, read);
    QFETCH(QString, writtenText);
    Configuration w = *Profile::fromJson(json(validProfile())).configuration;
    // Both sides start as the same configuration, so the field set below is the only one that can
    // differ and the list holds one entry at most.
    Configuration r = w;
    // A pointer to member lets one body serve all four numeric fields. A key that matches none of
    // the first three falls through to the correction, so a misspelt key in a row would quietly
    // test that field.
    double Configuration::*field = key == "workingMin"   ? &Configuration::workingMin
                                   : key == "workingMax" ? &Configuration::workingMax
                                   : key == "breakLevel" ? &Configuration::breakLevel
                                                         : &Configuration::coldJunctionCorrection;
    w.*field = written;
    r.*field = read;
    const auto list = Profile::differences(w, r);
    if (writtenText.isEmpty()) {
        QCOMPARE(list.size(), 0);
        return;
    }
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].key, key);
    QCOMPARE(list[0].written, writtenText);
    QTEST(list[0].read, "readText");
}

void TestProfile::differencesOfTheChoices() {
    // Names typed in either alphabet match the catalogue's.
    QJsonObject o = validProfile();
    // The valid profile has these letters the other way round, a Latin T and a Cyrillic K. Both
    // spellings must pass the check against range code 23.
    o.insert("sensor", QStringLiteral("\u0422\u0416K (J)")); // Cyrillic T, Latin K
    QVERIFY(Profile::fromJson(json(o)).configuration);

    const Configuration written = *Profile::fromJson(json(validProfile())).configuration;
    Configuration read = written;
    read.sensor = ColdJunctionSensor::Internal;
    read.outputType = 2;
    const auto list = Profile::differences(written, read);
    // Two fields changed, so two entries are expected, with the sensor ahead of the output. The
    // checks by index depend on that order.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].key, QString("coldJunctionSensor"));
    QCOMPARE(list[1].key, QString("output"));

    // With compensation off the sensor is not read, so it cannot differ.
    Configuration off = written;
    // Both copies have compensation off and differ only in the sensor, so an empty list shows that
    // the sensor is left out of the comparison.
    off.compensation = false;
    Configuration offRead = off;
    offRead.sensor = ColdJunctionSensor::Internal;
    QVERIFY(Profile::differences(off, offRead).isEmpty());
}

// What a write sends coarser than the profile holds it, said before it goes.
void TestProfile::changesOnWriting() {
    Configuration c = *Profile::fromJson(json(validProfile())).configuration;
    // Every value of the valid profile fits its format exactly; a break level of 110, for
    // instance, is the fraction 1.1.
    QVERIFY(Profile::changesOnWriting(c).isEmpty());
    // Three decimals are sent, so -50.1234 goes out as -50.123.
    c.workingMin = -50.1234;
    // 25 is the fraction 0.25, which one decimal turns into 0.3, or 30 when read back.
    c.breakLevel = 25;
    const auto list = Profile::changesOnWriting(c);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].key, QString("workingMin"));
    // In this list written is the value the profile holds and read is what would come back after
    // the write. The texts carry no padding, 25 and not 25.0, unlike those from differences().
    QCOMPARE(list[0].written, QString("-50.1234"));
    QCOMPARE(list[0].read, QString("-50.123"));
    QCOMPARE(list[1].key, QString("breakLevel"));
    QCOMPARE(list[1].written, QString("25"));
    QCOMPARE(list[1].read, QString("30"));
}

// Read as the bounded reader reads it: up to 1 MiB, a byte more is refused.
void TestProfile::readFileWithinItsLimit() {
    // The directory is removed with its contents when this object goes out of scope, so it must
    // outlive every use of the path.
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json(validProfile()));
    // Growing the file pads it with zero bytes to exactly the limit. The result is no longer a
    // valid profile, which does not matter because readFile() returns the bytes without parsing
    // them.
    QVERIFY(file.resize(Profile::MaxFileBytes));
    // Closing flushes what was written before the file is opened again by its path.
    file.close();
    QCOMPARE(Profile::readFile(path).bytes->size(), Profile::MaxFileBytes);
    // One byte past the limit tests the boundary itself: the size just read successfully is the
    // largest allowed, and the next one must give an error and no bytes.
    QVERIFY(QFile::resize(path, Profile::MaxFileBytes + 1));
    const FileContent over = Profile::readFile(path);
    QVERIFY(!over.bytes);
    QCOMPARE(over.error, QString("файл больше 1 МиБ"));
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
