// The window's start-up against a bare Qt window made the same way, both
// timed from the start of their process to their window on screen, in
// turns in one run (offscreen platform, so no display is needed).
//
//   build/bench/bench_startup [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Milliseconds from starting the program to its window shown; -1 on failure.
double startUp(const QString &program, const QStringList &args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    const qint64 started = nowNs();
    process.start(program, args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 shown = process.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? double(shown - started) / 1e6 : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    const QDir here(QCoreApplication::applicationDirPath());
    QTemporaryDir settings; // the window's own settings file stays untouched
    const QStringList windowArgs{QStringLiteral("--settings"),
                                 settings.filePath(QStringLiteral("bench.INI"))};

    std::vector<double> bare, text, window;
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(startUp(here.filePath(QStringLiteral("startup_bare")), {}));
        text.push_back(
                startUp(here.filePath(QStringLiteral("startup_bare")), {QStringLiteral("--text")}));
        window.push_back(startUp(here.filePath(QStringLiteral("startup_window")), windowArgs));
        if (bare.back() < 0 || text.back() < 0 || window.back() < 0) {
            std::fprintf(stderr, "a start-up child failed\n");
            return 1;
        }
    }
    const double b = median(bare), t = median(text), w = median(window);
    std::printf("Start-up to the window shown, median of %d rounds in turns (offscreen)\n", rounds);
    std::printf("bare Qt window              %7.1f ms\n", b);
    std::printf("bare window, one text line  %7.1f ms   %5.2fx the bare window\n", t, t / b);
    std::printf(
            "configurator                %7.1f ms   %5.2fx the bare window (goal: at most 1.3x),"
            " %4.2fx the one with text\n",
            w, w / b, w / t);
    return 0;
}
