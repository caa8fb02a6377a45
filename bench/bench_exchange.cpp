// Times a full configuration write and read against the simulated
// transducer over a pseudo-terminal and prints, for each command, the time
// since the previous one against the nominal timer interval.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_exchange
#include "calibration/tform2.h"
#include "main/tform1.h"
#include "widgets/dialogs.h"
#include "simulator.h"
#include "ui_tform1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>

namespace {

class PrintingDialogs : public Dialogs {
public:
    void message(const QString &text) override {
        std::printf("message: %s\n", qPrintable(QString(text).replace('\n', ' ')));
    }
    QString input(const QString &, const QString &, const QString &defaultText) override {
        return defaultText;
    }
};

struct Received {
    QString command;
    qint64 atMs;
};

// The commands of the simulator's wire log with their times of day in ms.
QList<Received> receivedCommands(const QString &logPath) {
    QList<Received> list;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return list;
    static const QRegularExpression rx(
        QStringLiteral(R"re(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) RX "(.*)\\r\\n"\s*$)re"));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const auto m = rx.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        const qint64 ms = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
                           m.captured(3).toLongLong()) * 1000 + m.captured(4).toLongLong();
        list.append({m.captured(5), ms});
    }
    return list;
}

// Clicks and returns the time until the exchange has ended.
qint64 timeExchange(TForm1 &form, QPushButton *button) {
    QEventLoop loop;
    QObject::connect(&form, &TForm1::exchangeEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    button->click();
    loop.exec();
    return clock.elapsed();
}

void report(const char *title, const QList<Received> &commands, qint64 totalMs) {
    constexpr int nominalInterval = 500;
    std::printf("\n%s\n%-14s %12s %12s %10s\n", title, "command", "since prev", "nominal", "excess");
    for (int i = 0; i < commands.size(); ++i) {
        if (i == 0) {
            std::printf("%-14s %12s %12s %10s\n", qPrintable(commands[i].command), "-", "-", "-");
            continue;
        }
        const qint64 gap = commands[i].atMs - commands[i - 1].atMs;
        std::printf("%-14s %9lld ms %9d ms %7lld ms\n", qPrintable(commands[i].command),
                    static_cast<long long>(gap), nominalInterval,
                    static_cast<long long>(gap - nominalInterval));
    }
    const qint64 nominalTotal = qint64(commands.size()) * nominalInterval;
    std::printf("%-14s %9lld ms %9lld ms %7lld ms\n", "total", static_cast<long long>(totalMs),
                static_cast<long long>(nominalTotal), static_cast<long long>(totalMs - nominalTotal));
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    PrintingDialogs dialogs;
    Dialogs::install(&dialogs);

    Simulator sim;
    if (!sim.ok()) {
        std::fprintf(stderr, "the simulated transducer did not start\n");
        return 1;
    }
    TForm1 form;
    form.setSettingsFileOverride(sim.iniPath());
    TForm2 form2(&form);
    form.setForm2(&form2);
    form.show();

    form.ui->NullEdit->setText(QStringLiteral("1.25"));
    form.ui->OutEdit->setText(QStringLiteral("100"));
    const qint64 writeMs = timeExchange(form, form.ui->ButtonWrite);
    const qint64 readMs = timeExchange(form, form.ui->ButtonRead);

    const QList<Received> all = receivedCommands(sim.logPath());
    if (all.size() != 14) {
        std::fprintf(stderr, "expected 14 commands on the line, saw %lld\n",
                     static_cast<long long>(all.size()));
        return 1;
    }
    report("Configuration write (7 commands)", all.mid(0, 7), writeMs);
    report("Configuration read (7 commands)", all.mid(7, 7), readMs);
    Dialogs::install(nullptr);
    return 0;
}
