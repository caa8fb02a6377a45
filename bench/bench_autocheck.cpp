// The check that runs itself against the simulators, set beside its floor:
// seven points as found, the input calibration's two phases sourced by the
// calibrator, seven points as left, the output read from the meter at each
// point. The floor is what the instruments and the transducer's pace leave
// no way under:
//
//   points x (*OPC? + settle + samples x 500 ms + the meter's read)
//   + the calibration's two 3.5 s phases
//
// with *OPC? and the meter's read timed in the same run, from the command
// sent to its reply, as the instruments' traffic shows them.
//
//   build/bench/bench_autocheck [SAMPLES [SETTLE_MS]]     (3 and 1000 by default)
#include "check/autocheck.h"
#include "check/benchinstruments.h"
#include "check/checkdriver.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Has to equal the number of references in benchMethod: the floor is computed from this constant,
// while the check itself walks that list.
constexpr int kPointsPerTable = 7;
constexpr double kReadingMs = 500;      // the paced "#0" a sample
constexpr double kCalibrationMs = 3500; // "$1"/"$2", then "$0" 500 ms on

// A request's time from its command to its reply, over the run.
struct Lap {
    QElapsedTimer since;
    double totalMs = 0;
    int count = 0;
    void begin() { since.start(); }
    // A reply counts only while a begin() is pending. The timer is invalid before the first
    // begin() and again after each end(), so further lines of a reply, or replies to commands that
    // are not timed, add nothing.
    void end() {
        if (!since.isValid())
            return;
        totalMs += double(since.nsecsElapsed()) / 1e6;
        ++count;
        since.invalidate();
    }
    double meanMs() const { return count ? totalMs / count : 0; }
};

struct Floor {
    int points = 0;
    int samples = 0;
    double settleMs = 0;
    double opcMs = 0;
    double meterMs = 0;
    // With 3 samples and 1000 ms to settle, a point takes 1000 + 3 x 500 = 2500 ms plus the two
    // measured times. Fourteen points and the 7000 ms of calibration then make 42000 ms plus
    // fourteen times those two.
    double pointMs() const { return opcMs + settleMs + samples * kReadingMs + meterMs; }
    double totalMs() const { return points * pointMs() + 2 * kCalibrationMs; }
};

// vilan8-sim with the calibrator and the meter on loopback ports: the
// transducer's device and the two ports as it prints them.
struct Simulators {
    // Returns early when the process does not start or stays silent for 5 s, leaving the device or
    // a port unset. The constructor reports nothing itself, so ok() must be asked before anything
    // else is used.
    Simulators() {
        process.setProgram(QStringLiteral(VILAN8_SIM_PATH));
        process.setArguments({QStringLiteral("--log"), dir.filePath(QStringLiteral("sim.log")),
                              QStringLiteral("--calibrator-tcp"), QStringLiteral("0"),
                              QStringLiteral("--meter-tcp"), QStringLiteral("0"),
                              // Off as found, so that the adjustment has
                              // something to take away.
                              QStringLiteral("--input-error"), QStringLiteral("1.5,0.004")});
        process.start();
        if (!process.waitForStarted(5000))
            return;
        while (device.isEmpty() || calibratorPort == 0 || meterPort == 0) {
            // Lines already buffered are taken first: one read can bring several, and waiting for
            // new data while they lie there could use up the 5 s for nothing.
            if (!process.canReadLine() && !process.waitForReadyRead(5000))
                return;
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            // A line "meter-tcp 40001" splits into two words and sets meterPort to 40001. The
            // first line that matches neither port name is taken as the device; later ones of that
            // kind are dropped.
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() == 2 && words.first() == QLatin1String("calibrator-tcp"))
                calibratorPort = words.last().toInt();
            else if (words.size() == 2 && words.first() == QLatin1String("meter-tcp"))
                meterPort = words.last().toInt();
            else if (device.isEmpty())
                device = line;
        }
    }
    // Asks the simulator to end and kills it if it is still running after 3 s.
    ~Simulators() {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
    bool ok() const { return !device.isEmpty() && calibratorPort > 0 && meterPort > 0; }
    QString iniPath() const { return dir.filePath(QStringLiteral("bench.INI")); }
    // Needs ok() first, since the device and both ports go into the text. COM1 is mapped to the
    // simulator's device, so the session reaches it through an ordinary port name. False means the
    // file could not be opened.
    bool writeSettings() const {
        QFile ini(iniPath());
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("[ComPort]\nPort=COM1\n[Ports]\nCOM1=%1\n"
                                 "[Calibrator]\nAddress=TCPIP0::127.0.0.1::%2::SOCKET\n"
                                 "Driver=5500A\n"
                                 "[Meter]\nAddress=TCPIP0::127.0.0.1::%3::SOCKET\nDriver=scpi\n"
                                 "[Check]\nWiring=thermocouple\n")
                          .arg(device)
                          .arg(calibratorPort)
                          .arg(meterPort)
                          .toUtf8());
        return true;
    }

    // Declared before the process and so destroyed after it: the directory with the log is removed
    // only once the simulator is gone.
    QTemporaryDir dir;
    QProcess process;
    QString device;
    int calibratorPort = 0;
    int meterPort = 0;
};

// Where the run's time went: each step of the sequence from its start.
struct Steps {
    QElapsedTimer clock;
    // Milliseconds since clock was started; -1 means not reached. on() sets all but end, which the
    // handler of finished sets in main.
    qint64 asFoundStart = -1, adjustStart = -1, adjustEnd = -1, asLeftStart = -1, end = -1;
    void on(AutoCheck::Step step) {
        const qint64 now = clock.elapsed();
        switch (step) {
        case AutoCheck::Step::AsFound:
            asFoundStart = now;
            break;
        case AutoCheck::Step::Adjusting:
            adjustStart = now;
            break;
        case AutoCheck::Step::MovingLeads:
            // Leads moved before the adjustment leave adjustEnd at -1; only a move after it has
            // begun marks its end.
            if (adjustStart >= 0)
                adjustEnd = now;
            break;
        case AutoCheck::Step::AsLeft:
            asLeftStart = now;
            break;
        default:
            break;
        }
    }
};

AccuracyCheck::Method benchMethod(int samples) {
    AccuracyCheck::Method m;
    m.tolerance = {2, AccuracyCheck::ToleranceUnit::Degrees};
    // Seven points inside the simulator's range (ТХА(K), -200 ... 1350 °C).
    m.references = {-150, 0, 200, 400, 600, 900, 1200};
    m.samples = samples;
    m.outputCheck = true;
    return m;
}

// A floor under 1 ms is divided as 1, which keeps the ratio finite when the floor is 0.
void printRow(const char *what, double measuredMs, double floorMs) {
    std::printf("%-34s %10.0f %10.0f %8.2fx\n", what, measuredMs, floorMs,
                measuredMs / qMax(1.0, floorMs));
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // toInt() gives 0 for text that is not a number, so such a SAMPLES is refused by the range
    // test below.
    const int samples = args.size() > 1 ? args.at(1).toInt() : 3;
    const int settleMs = args.size() > 2 ? args.at(2).toInt() : 1000;
    if (samples < 1 || samples > AccuracyCheck::MaxSamples || settleMs < 0) {
        std::fprintf(stderr, "usage: bench_autocheck [SAMPLES [SETTLE_MS]]\n");
        return 2;
    }
    // Declared ahead of the session, the instruments and the driver, so the simulators are still
    // running while those are destroyed.
    Simulators sims;
    if (!sims.ok() || !sims.writeSettings()) {
        std::fprintf(stderr, "the simulators did not start\n");
        return 1;
    }

    Session session(Session::Role::CommandLine);
    session.setSettingsFileOverride(sims.iniPath());
    session.load();
    QString error;
    auto bench = BenchInstruments::fromSettings(sims.iniPath(), &error);
    // Both instruments are required: their traffic signals are connected below through these
    // pointers.
    if (!bench || !bench->source || !bench->meter) {
        std::fprintf(stderr, "the instruments: %s\n", qPrintable(error));
        return 1;
    }
    CheckDriver driver(session);
    bench->attach(driver);
    driver.setSettle(settleMs);
    AutoCheck sequence(driver);
    // The floor counts the two calibration phases, so the run has to include them even if the
    // table as found passes.
    sequence.setAdjust(AutoCheck::Adjust::Always);

    // *OPC? and the meter's READ?, each from its command to its reply.
    Lap opc, meterRead;
    // The signal carries both directions. Sending *OPC? starts the lap and the next line received
    // closes it; other commands sent leave the lap alone.
    QObject::connect(bench->source.get(), &Instrument::traffic,
                     [&opc](const QString &line, bool sent) {
                         if (sent && line.trimmed() == QLatin1String("*OPC?"))
                             opc.begin();
                         else if (!sent)
                             opc.end();
                     });
    QObject::connect(bench->meter.get(), &Instrument::traffic,
                     [&meterRead](const QString &line, bool sent) {
                         if (sent && line.trimmed() == QLatin1String("READ?"))
                             meterRead.begin();
                         else if (!sent)
                             meterRead.end();
                     });
    Steps steps;
    QObject::connect(&sequence, &AutoCheck::stepChanged,
                     [&steps](AutoCheck::Step step) { steps.on(step); });
    // The bench's leads move at once.
    QObject::connect(&sequence, &AutoCheck::wiringWanted, &sequence,
                     [&sequence] { QTimer::singleShot(0, &sequence, &AutoCheck::confirmWiring); });
    // Stays Failed unless finished arrives, so a run that is cut short cannot pass for a completed
    // one.
    AutoCheck::Outcome outcome = AutoCheck::Outcome::Failed;
    QString message;
    QObject::connect(&sequence, &AutoCheck::finished, &app,
                     [&](AutoCheck::Outcome o, const QString &m) {
                         outcome = o;
                         message = m;
                         steps.end = steps.clock.elapsed();
                         app.quit();
                     });

    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("BENCH-1");
    const AccuracyCheck::Method method = benchMethod(samples);
    // Started before the sequence, so the configuration read is part of the whole time and
    // asFoundStart gives its length.
    steps.clock.start();
    if (const auto refused = sequence.start(header, method)) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(*refused));
        return 1;
    }
    // Gives up after ten minutes. Quitting this way leaves steps.end at -1, which the test after
    // exec() turns into status 1.
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    app.exec();
    // NotPassed is accepted too: the transducer missed its tolerance, but the sequence ran to its
    // end and its times are valid.
    if (steps.end < 0 ||
        (outcome != AutoCheck::Outcome::Passed && outcome != AutoCheck::Outcome::NotPassed)) {
        std::fprintf(stderr, "the check did not end: %s\n", qPrintable(message));
        return 1;
    }

    Floor floor;
    // Two tables, as found and as left: 2 x 7 = 14 points.
    floor.points = 2 * kPointsPerTable;
    floor.samples = samples;
    floor.settleMs = settleMs;
    floor.opcMs = opc.meanMs();
    floor.meterMs = meterRead.meanMs();
    Floor table = floor;
    table.points = kPointsPerTable;
    // Taken from pointMs() because totalMs() would add the calibration, which belongs to neither
    // table.
    const double tableFloor = table.points * table.pointMs();

    std::printf("Automatic check against the simulators: %d points a table, readings a point: %d, "
                "settle %d ms, the input calibrated between the tables (%s)\n\n",
                kPointsPerTable, samples, settleMs,
                outcome == AutoCheck::Outcome::Passed ? "as left: passed" : "as left: failed");
    std::printf("%-34s %10s %10s %9s\n", "(ms)", "measured", "floor", "ratio");
    // The rows below do not add up to this one: the time from adjustEnd to asLeftStart is counted
    // only here.
    printRow("the whole check", double(steps.end), floor.totalMs());
    printRow("  table as found", double(steps.adjustStart - steps.asFoundStart), tableFloor);
    printRow("  input calibration, two phases", double(steps.adjustEnd - steps.adjustStart),
             2 * kCalibrationMs);
    printRow("  table as left", double(steps.end - steps.asLeftStart), tableFloor);
    std::printf("%-34s %10lld %10s\n", "  the configuration read first",
                static_cast<long long>(steps.asFoundStart), "-");
    // The counts in brackets are the replies behind each mean; with a count of 0 the mean is 0 and
    // adds nothing to the floor.
    std::printf("\nfloor a point: *OPC? %.1f (%d) + settle %d + %d x %.0f + meter read %.1f (%d) "
                "= %.1f ms\n",
                floor.opcMs, opc.count, settleMs, samples, kReadingMs, floor.meterMs,
                meterRead.count, floor.pointMs());
    std::printf("floor: %d points x %.1f + 2 x %.0f = %.0f ms\n", floor.points, floor.pointMs(),
                kCalibrationMs, floor.totalMs());
    return 0;
}
