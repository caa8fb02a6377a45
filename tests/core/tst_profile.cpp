// The profile file: what it holds, every check before anything is sent,
// and the comparison of a write with its read-back.
#include "core/profile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The baseline the tests vary. It must pass the checks as it stands, since a faults row changes
// one or two keys and expects the error to come from them. It must also be spelled exactly as
// Profile::toJson writes it, because roundTrip compares the two objects whole.
QJsonObject validProfile() {
    // The sensor and range texts belong to code 23, so changing the code here means changing both
    // texts too. The sensor's name mixes a Latin T with Cyrillic letters; the escapes keep that
    // visible.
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

// Goes through text, so that the parser is part of what is tested.
QByteArray json(const QJsonObject &object) {
    return QJsonDocument(object).toJson();
}

} // namespace

// QTest runs the private slots in the order declared and feeds faults() one row of faults_data()
// at a time. The slots share no state: each builds its own objects from validProfile() or from a
// default Configuration.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void valuesAsTheWindowShowsThem();
    void faults_data();
    void faults();
    void differences();
    void readFileWithinItsLimit();
};

// Reads the baseline, spot-checks how words and numbers turn into fields, then writes it back and
// reads it again. A key that only one direction handles shows up in the second half.
void TestProfile::roundTrip() {
    const Profile::Loaded loaded = Profile::fromJson(json(validProfile()));
    // QVERIFY2 leaves the function on failure, so the dereference below is reached only with a
    // configuration present.
    QVERIFY2(loaded.configuration, qPrintable(loaded.error));
    const Configuration &c = *loaded.configuration;
    QCOMPARE(c.rangeCode, 23);
    QCOMPARE(c.workingMin, -50.0);
    QCOMPARE(c.breakLevel, 110.0);
    QVERIFY(c.compensation);
    QCOMPARE(c.sensor, ColdJunctionSensor::External);
    // The text "0-5mA" is held as the number 1.
    QCOMPARE(c.outputType, 1);

    // Compared as objects and not as bytes, so neither key order nor white space matters.
    const QJsonObject written = QJsonDocument::fromJson(Profile::toJson(c)).object();
    QCOMPARE(written, validProfile());
    // Compares two optionals: both must be filled and hold equal configurations.
    QCOMPARE(Profile::fromJson(Profile::toJson(c)).configuration, loaded.configuration);
}

// The file holds rounded values, not the raw doubles. Fields not set here keep their defaults, and
// the default range code is what gives the sensor and range texts expected at the end.
void TestProfile::valuesAsTheWindowShowsThem() {
    Configuration c;
    c.breakLevel = 0.29 * 100.0; // 28.999999999999996 from a reply of 0.29
    c.coldJunctionCorrection = 1.23456;
    // At one decimal -0.04 becomes zero. QCOMPARE on doubles is relative, so against 0.0 it
    // accepts nothing but a zero.
    c.workingMin = -0.04;
    const QJsonObject object = QJsonDocument::fromJson(Profile::toJson(c)).object();
    QCOMPARE(object.value("breakLevel").toDouble(), 29.0);
    QCOMPARE(object.value("coldJunctionCorrection").toDouble(), 1.235);
    QCOMPARE(object.value("workingMin").toDouble(), 0.0);
    QCOMPARE(object.value("sensor").toString(), QString("TXA (K)"));
    QCOMPARE(object.value("range").toString(), QString("-200 +1350")); // no leading blank
}

// The error column holds a fragment of the message, enough to show which key was blamed and, where
// it matters, why.
void TestProfile::faults_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    // insert() replaces the value already under the key, so the rest of the profile stays valid
    // and cannot be the cause of the error.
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
    // A name the catalogue does have, but for another code: the check is that the name and the
    // code agree, not merely that the name is known.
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
    // Code 23 spans -100 to +760, so 800 and -200 both lie outside, and the message must be the
    // one for the maximum. The lambda is called on the spot because with() changes a single key.
    QTest::newRow("maximum beyond the range, minimum too: maximum first") << [] {
        QJsonObject o = validProfile();
        o.insert("workingMax", 800);
        o.insert("workingMin", -200);
        return json(o);
    }() << "ключ \"workingMax\": Верхнее значение диапазона \nвне допустимого диапазона датчика!";
    // 701 is inside the sensor's own -100 to +760 but above the profile's maximum of 700, and it
    // gets the same message as a minimum outside the sensor's range.
    QTest::newRow("minimum above the maximum") << with("workingMin", 701)
                                               << "ключ \"workingMin\": Нижнее значение диапазона "
                                                  "\nвне допустимого диапазона датчика!";
}

// A fault must leave no configuration at all, not a partly filled one, and its message must
// contain the row's fragment.
void TestProfile::faults() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const Profile::Loaded loaded = Profile::fromJson(text);
    QVERIFY(!loaded.configuration);
    QVERIFY2(loaded.error.contains(error), qPrintable(loaded.error));
}

void TestProfile::differences() {
    // Names typed in either alphabet match the catalogue's.
    QJsonObject o = validProfile();
    o.insert("sensor", QStringLiteral("\u0422\u0416K (J)")); // Cyrillic T, Latin K
    QVERIFY(Profile::fromJson(json(o)).configuration);

    // Dereferenced without a check: this relies on the baseline being valid, which roundTrip
    // establishes.
    const Configuration written = *Profile::fromJson(json(validProfile())).configuration;
    Configuration read = written;
    QVERIFY(Profile::differences(written, read).isEmpty());
    read.workingMax = 700.0004; // below every precision the value has
    QVERIFY(Profile::differences(written, read).isEmpty());

    // 1350 is outside the range of code 23, yet it is reported as an ordinary difference: the
    // comparison does not validate. The three fields come back in the order the indexes below
    // expect.
    read.workingMax = 1350;
    read.breakLevel = 100;
    read.sensor = ColdJunctionSensor::Internal;
    const auto list = Profile::differences(written, read);
    // The size is checked first, so that a short list ends the test before it is indexed.
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].key, QString("workingMax"));
    // The values are reported as text at the field's precision, here one decimal.
    QCOMPARE(list[0].written, QString("700.0"));
    QCOMPARE(list[0].read, QString("1350.0"));
    QCOMPARE(list[1].key, QString("breakLevel"));
    QCOMPARE(list[2].key, QString("coldJunctionSensor"));

    // With compensation off the sensor is not read, so it cannot differ.
    Configuration off = written;
    off.compensation = false;
    Configuration offRead = off;
    offRead.sensor = ColdJunctionSensor::Internal;
    QVERIFY(Profile::differences(off, offRead).isEmpty());
}

// Read as the bounded reader reads it: up to 1 MiB, a byte more is refused.
void TestProfile::readFileWithinItsLimit() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json(validProfile()));
    // Growing the file spares writing a mebibyte. What fills the added part does not matter, as
    // readFile returns bytes without parsing them and only their number is compared.
    QVERIFY(file.resize(Profile::MaxFileBytes));
    // Closing flushes the data and releases the file before it is read and resized by path.
    file.close();
    QCOMPARE(Profile::readFile(path).bytes->size(), Profile::MaxFileBytes);
    QVERIFY(QFile::resize(path, Profile::MaxFileBytes + 1));
    const FileContent over = Profile::readFile(path);
    QVERIFY(!over.bytes);
    QCOMPARE(over.error, QString("файл больше 1 МиБ"));
}

// Needs no display: the macro sets up a QCoreApplication. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
