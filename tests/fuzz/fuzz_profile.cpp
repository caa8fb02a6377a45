// libFuzzer over the profile reader: the input is a profile file's bytes,
// read as the window and the command line read it (from a file on disk,
// within its limit) and checked. The harness holds it to:
//
// - either a configuration or an error that says what is wrong, never both
//   and never neither;
// - a configuration holds exactly the values of the file: each number is
//   the JSON number of its key, each choice the one its text names, the
//   range code that of the range and sensor named;
// - it passes the checks of a write;
// - written back (toJson) and read again it is the same configuration to 15
//   significant digits, and the same again after that.
//
// A violation prints the input and aborts; libFuzzer keeps it.
#include "catalogue/catalogue.h"
#include "device/profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QByteArray g_input;
QString g_path;

[[noreturn]] void fail(const char *format, ...) {
    std::fprintf(stderr, "\nfuzz_profile: VIOLATION: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n  file: \"%s\"\n",
                 QString::fromLatin1(g_input.toPercentEncoding(" {}[]:,\"-.+"))
                         .toLocal8Bit()
                         .constData());
    std::abort();
}

bool sameTo15Digits(double a, double b) {
    return QString::number(a, 'g', 15) == QString::number(b, 'g', 15);
}

void checkNumber(const QJsonObject &object, const char *key, double value) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() != value)
        fail("%s is %.17g, the file has %s", key, value,
             QJsonDocument(QJsonObject{{QLatin1String(key), v}})
                     .toJson(QJsonDocument::Compact)
                     .constData());
}

void checkChoice(const QJsonObject &object, const char *key, const QString &expected) {
    if (object.value(QLatin1String(key)).toString() != expected)
        fail("%s reads as \"%s\", the file has \"%s\"", key, qPrintable(expected),
             qPrintable(object.value(QLatin1String(key)).toString()));
}

void checkSame(const Configuration &a, const Configuration &b, const char *when) {
    if (a.rangeCode != b.rangeCode || a.compensation != b.compensation ||
        a.outputType != b.outputType || (a.compensation && a.sensor != b.sensor) ||
        !sameTo15Digits(a.workingMin, b.workingMin) ||
        !sameTo15Digits(a.workingMax, b.workingMax) ||
        !sameTo15Digits(a.breakLevel, b.breakLevel) ||
        !sameTo15Digits(a.coldJunctionCorrection, b.coldJunctionCorrection))
        fail("%s: the configuration changed", when);
}

void run(const QByteArray &input) {
    g_input = input;
    {
        QFile file(g_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
            file.write(input) != input.size())
            std::abort(); // the harness's own folder
    }
    const FileContent content = Profile::readFile(g_path);
    if (!content.bytes || *content.bytes != input)
        fail("the file was not read as it is: %s", qPrintable(content.error));

    const Profile::Loaded loaded = Profile::fromJson(*content.bytes);
    if (!loaded.configuration) {
        if (loaded.error.trimmed().isEmpty())
            fail("refused without a reason");
        return;
    }
    if (!loaded.error.isEmpty())
        fail("a configuration and an error: %s", qPrintable(loaded.error));

    const Configuration &c = *loaded.configuration;
    const QJsonObject object = QJsonDocument::fromJson(input).object();
    checkNumber(object, "rangeCode", c.rangeCode);
    checkNumber(object, "workingMin", c.workingMin);
    checkNumber(object, "workingMax", c.workingMax);
    checkNumber(object, "breakLevel", c.breakLevel);
    checkNumber(object, "coldJunctionCorrection", c.coldJunctionCorrection);
    checkChoice(object, "compensation", c.compensation ? "on" : "off");
    checkChoice(object, "coldJunctionSensor",
                c.sensor == ColdJunctionSensor::Internal ? "internal" : "external");
    static const char *const outputs[] = {"0-10V", "0-5mA", "0-20mA"};
    if (c.outputType < 0 || c.outputType > 2)
        fail("output type %d", c.outputType);
    checkChoice(object, "output", QLatin1String(outputs[c.outputType]));
    if (!isValidRangeCode(c.rangeCode))
        fail("range code %d beyond the table", c.rangeCode);
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    if (object.value("range").toString().simplified() != range.rangeText.simplified())
        fail("range \"%s\" taken for code %d", qPrintable(object.value("range").toString()),
             c.rangeCode);
    if (const auto failure = checkConfiguration(c))
        fail("a configuration that fails its checks: %s", qPrintable(failure->message));
    for (const double v : {c.workingMin, c.workingMax, c.breakLevel, c.coldJunctionCorrection}) {
        if (!std::isfinite(v))
            fail("a value that is not finite");
    }

    const Profile::Loaded again = Profile::fromJson(Profile::toJson(c));
    if (!again.configuration)
        fail("written back, it is refused: %s", qPrintable(again.error));
    checkSame(c, *again.configuration, "written back");
    const Profile::Loaded third = Profile::fromJson(Profile::toJson(*again.configuration));
    if (!third.configuration || !(*third.configuration == *again.configuration))
        fail("written back twice, it changed again");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int argc = 1;
    static char name[] = "fuzz_profile";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = new QCoreApplication(argc, argv);
    (void)application;
    const QString folder =
            QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_path = QStringLiteral("%1/fuzz_profile-%2.json").arg(folder).arg(::getpid());
    std::atexit([] { QFile::remove(g_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
