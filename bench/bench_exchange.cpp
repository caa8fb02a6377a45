// Exchange figures against the simulated transducer over pseudo-terminals,
// measured side by side in one run: the paced exchange against the fast
// one, the bytes moved against what the line itself needs, and several
// units at once against one.
//
//   build/bench/bench_exchange
#include "device/operations.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// 9600 baud, 8N1: a start bit, eight data bits and a stop bit a byte.
constexpr double kLineSecondsPerByte = 10.0 / 9600.0;

Configuration benchConfiguration() {
    Configuration c;
    c.rangeCode = 23;
    c.coldJunctionCorrection = -1.5;
    c.breakLevel = 110;
    c.compensation = true;
    c.sensor = ColdJunctionSensor::External;
    c.workingMin = -50;
    c.workingMax = 700;
    c.outputType = 1;
    return c;
}

// One simulated transducer and the engine that talks to it.
struct Unit {
    // The lambdas below capture this, so a Unit must stay at one address; makeUnits therefore
    // holds each by unique_ptr, and growing the vector moves only the pointers.
    explicit Unit(Pacing pacing) {
        auto *port = new SerialPort;
        port->setPort(sim.device());
        engine = std::make_unique<TransactionEngine>(port, new Timer);
        engine->setDecimalSeparator(QLatin1Char('.'));
        engine->setPacing(pacing);
        engine->timer().setInterval(Interval::Reply);
        // Both directions go into one total, since commands and replies share the line time worked
        // out in main.
        QObject::connect(engine.get(), &TransactionEngine::commandSent,
                         [this](const QString &, const QByteArray &b) { bytes += b.size(); });
        QObject::connect(engine.get(), &TransactionEngine::replyReceived,
                         [this](const QByteArray &b) { bytes += b.size(); });
        // Connected before the handlers runAll adds, and Qt calls slots in the order of
        // connection, so failure is already set when those run.
        QObject::connect(engine.get(), &TransactionEngine::ended, [this](const ExchangeResult &r) {
            if (!r.ok)
                failure = r.message;
        });
    }

    bool begin(std::unique_ptr<Operation> operation) {
        return engine->openPort() && engine->begin(std::move(operation));
    }

    // Declared before the engine because the constructor needs sim.device() for the port; it also
    // makes the simulator outlast the engine.
    Simulator sim;
    std::unique_ptr<TransactionEngine> engine;
    qint64 bytes = 0;
    QString failure;
};

// Runs the same chain of operations on every unit at once; the time until
// the last unit is done.
qint64 runAll(std::vector<std::unique_ptr<Unit>> &units, bool writeFirst) {
    // The clock covers opening the port and the whole exchange, but not the making of the
    // simulators, which makeUnits has done before. remaining falls by one for each unit whose
    // chain has ended, well or not, and the last one stops the loop.
    QEventLoop loop;
    int remaining = int(units.size());
    QElapsedTimer clock;
    clock.start();
    for (auto &unit : units) {
        Unit *u = unit.get();
        // Captures u by value, as the loop variable changes, but remaining and loop by reference;
        // both live until runAll returns.
        auto read = [u, &remaining, &loop] {
            if (!u->failure.isEmpty() || !u->begin(std::make_unique<ReadConfiguration>())) {
                if (--remaining == 0)
                    loop.quit();
                return;
            }
            // This is connected after begin, so it relies on ended coming later from the event
            // loop. With loop as the context, the connection goes when runAll returns and its
            // locals die.
            QObject::connect(
                    u->engine.get(), &TransactionEngine::ended, &loop,
                    [&remaining, &loop] {
                        if (--remaining == 0)
                            loop.quit();
                    },
                    Qt::SingleShotConnection);
        };
        if (writeFirst) {
            u->begin(std::make_unique<WriteConfiguration>(benchConfiguration(), QLatin1Char('.')));
            // Single shot is essential: the engine emits ended for the read too, and a lasting
            // connection would start another read after each one. The zero timer lets the engine
            // finish emitting ended before the next operation opens the port.
            QObject::connect(
                    u->engine.get(), &TransactionEngine::ended, &loop,
                    [read] { QTimer::singleShot(0, read); }, Qt::SingleShotConnection);
        } else {
            read();
        }
    }
    // A unit that never ends would otherwise hang the bench; the time returned is then about 60000
    // ms.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return clock.elapsed();
}

std::vector<std::unique_ptr<Unit>> makeUnits(int count, Pacing pacing) {
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < count; ++i)
        units.push_back(std::make_unique<Unit>(pacing));
    return units;
}

// Stops at the first unit that failed, either in its simulator or in its exchange, and prints only
// that one.
bool allOk(const std::vector<std::unique_ptr<Unit>> &units) {
    for (const auto &u : units) {
        if (!u->sim.ok() || !u->failure.isEmpty()) {
            std::fprintf(stderr, "unit failed: %s\n", qPrintable(u->failure));
            return false;
        }
    }
    return true;
}

// The commands of a simulator's wire log with their times of day in ms.
QList<QPair<QString, qint64>> receivedCommands(const QString &logPath) {
    QList<QPair<QString, qint64>> list;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return list;
    static const QRegularExpression rx(
            QStringLiteral(R"re(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) RX "(.*)\\r\\n"\s*$)re"));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const auto m = rx.match(QString::fromLatin1(line));
        if (m.hasMatch()) {
            const qint64 ms = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
                               m.captured(3).toLongLong()) *
                                      1000 +
                              m.captured(4).toLongLong();
            list.append({m.captured(5), ms});
        }
    }
    return list;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);

    std::printf(
            "One unit (ms)                paced      fast     ratio    bytes  line at 9600 8N1\n");
    // Each pair is run one after the other, never together, so neither slows the other.
    qint64 pacedRead = 0, fastRead = 0, pacedWrite = 0, fastWrite = 0;
    qint64 readBytes = 0, writeBytes = 0;
    {
        auto paced = makeUnits(1, Pacing::Paced);
        pacedRead = runAll(paced, false);
        auto fast = makeUnits(1, Pacing::Fast);
        fastRead = runAll(fast, false);
        if (!allOk(paced) || !allOk(fast))
            return 1;
        readBytes = fast.front()->bytes;
    }
    // The line time is computed, not measured, because a pseudo-terminal does not hold bytes back
    // to a baud rate: 96 bytes would give 100 ms. The divisor is at least 1, as a very quick run
    // can round to 0 ms.
    std::printf("configuration read       %9lld %9lld %8.1fx %8lld %10.1f ms\n",
                static_cast<long long>(pacedRead), static_cast<long long>(fastRead),
                double(pacedRead) / qMax<qint64>(1, fastRead), static_cast<long long>(readBytes),
                readBytes * kLineSecondsPerByte * 1000);
    // Kept outside the block because the simulator's log is read at the end of main, so its unit
    // has to live until then.
    std::vector<std::unique_ptr<Unit>> pacedOne;
    {
        pacedOne = makeUnits(1, Pacing::Paced);
        pacedWrite = runAll(pacedOne, true);
        auto fast = makeUnits(1, Pacing::Fast);
        fastWrite = runAll(fast, true);
        if (!allOk(pacedOne) || !allOk(fast))
            return 1;
        writeBytes = fast.front()->bytes;
    }
    std::printf("write with read-back     %9lld %9lld %8.1fx %8lld %10.1f ms\n",
                static_cast<long long>(pacedWrite), static_cast<long long>(fastWrite),
                double(pacedWrite) / qMax<qint64>(1, fastWrite), static_cast<long long>(writeBytes),
                writeBytes * kLineSecondsPerByte * 1000);
    std::printf("goals: fast read within 300 ms, fast write with read-back within 600 ms\n");

    std::printf("\nUnits written with read-back at once (ms)\n");
    std::printf("units        paced  vs one      fast  vs one\n");
    qint64 pacedBase = 0, fastBase = 0;
    // One unit must come first, as its times are the base of the ratios in the later rows.
    for (const int count : {1, 4, 8}) {
        auto paced = makeUnits(count, Pacing::Paced);
        const qint64 pacedMs = runAll(paced, true);
        auto fast = makeUnits(count, Pacing::Fast);
        const qint64 fastMs = runAll(fast, true);
        if (!allOk(paced) || !allOk(fast))
            return 1;
        if (count == 1) {
            pacedBase = pacedMs;
            fastBase = fastMs;
        }
        std::printf("%5d    %9lld %7.2fx %9lld %7.2fx\n", count, static_cast<long long>(pacedMs),
                    double(pacedMs) / qMax<qint64>(1, pacedBase), static_cast<long long>(fastMs),
                    double(fastMs) / qMax<qint64>(1, fastBase));
    }
    std::printf("goal: 8 units within 1.5 times one unit\n");

    // The paced exchange keeps its interval between commands.
    const auto commands = receivedCommands(pacedOne.front()->sim.logPath());
    qint64 worst = 0;
    double sum = 0;
    // Command i is compared with the one before it. The write sends commands 0 to 6, so i = 7 is
    // the step from its last command to the first of the read.
    for (qsizetype i = 1; i < commands.size(); ++i) {
        if (i == 7)
            continue; // between the write and the read the port is opened again
        const qint64 gap = commands[i].second - commands[i - 1].second;
        // The largest deviation either way: against 500 ms, gaps of 497 and 504 give 3 and 4, so
        // worst is 4.
        worst = qMax(worst, qAbs(gap - Interval::Reply));
        sum += gap;
    }
    // N commands have N - 1 gaps and one is left out, hence size - 2: 14 commands give a mean over
    // 12 gaps. If the log could not be opened, the list is empty and the divisor of 1 gives a mean
    // of 0.
    std::printf("\nPaced interval between commands: mean %.1f ms, worst %lld ms off the 500 ms "
                "(%lld commands)\n",
                sum / qMax<qsizetype>(1, commands.size() - 2), static_cast<long long>(worst),
                static_cast<long long>(commands.size()));
    return 0;
}
