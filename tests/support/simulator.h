#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSaveFile>
#include <QThread>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// The command texts a simulator's wire log says it received, in order: the
// transducer's, or those of the bench instrument named ("calibrator", "meter").
inline QStringList commandsReceived(const QString &logPath, const QString &instrument = {}) {
    QFile log(logPath);
    QStringList commands;
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    const QString name = instrument.isEmpty() ? QString() : instrument + QLatin1Char(' ');
    const QRegularExpression rx(
            QStringLiteral(R"re(^\d\d:\d\d:\d\d\.\d{3} %1RX "(.*)"\s*$)re")
                    .arg(QRegularExpression::escape(name)));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const auto m = rx.match(QString::fromLatin1(line));
        if (m.hasMatch())
            commands.append(m.captured(1));
    }
    return commands;
}

#ifdef Q_OS_WIN
// The simulated transducer under Wine: a Linux program, which a Windows
// program cannot start, so tests/wine/wine-run.sh starts it when asked
// through files in its folder (VILAN8_SIM_SPOOL) and gives the COM port
// that reaches it. The settings file names that port.
class Simulator {
public:
    explicit Simulator(const QStringList &options = {}) {
        const QString spool = qEnvironmentVariable("VILAN8_SIM_SPOOL");
        if (spool.isEmpty())
            return;
        static int started = 0;
        m_stem = QDir(spool).filePath(
                QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++started));
        QSaveFile request(m_stem + QStringLiteral(".args"));
        if (!request.open(QIODevice::WriteOnly))
            return;
        for (const QString &option : options)
            request.write(option.toUtf8() + '\n');
        if (!request.commit())
            return;
        QFile answer(m_stem + QStringLiteral(".port"));
        for (QDeadlineTimer deadline(10000); !answer.exists() && !deadline.hasExpired();)
            QThread::msleep(10);
        if (!answer.open(QIODevice::ReadOnly))
            return;
        const QString port = QString::fromUtf8(answer.readAll()).trimmed();
        if (!port.startsWith(QLatin1String("COM"))) {
            qWarning("Simulator: %s", qPrintable(port));
            return;
        }
        m_device = port;
        QFile ini(iniPath());
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QStringLiteral("[ComPort]\nPort=%1\n").arg(m_device).toUtf8());
    }
    ~Simulator() { end("end"); }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Ends the simulator at once, as a pulled adapter would vanish.
    void kill() { end("kill"); }

    bool ok() const { return !m_device.isEmpty(); }
    QString device() const { return m_device; }
    // The port's name in the settings file, and as the program shows it:
    // on Windows a COM port is its own device.
    QString port() const { return m_device; }
    QString shownPort() const { return m_device; }
    QString iniPath() const { return m_dir.filePath(QStringLiteral("test.INI")); }
    QString logPath() const { return m_stem + QStringLiteral(".log"); }

    // The command texts received, in order, with their line ends as C escapes
    // ("$8\r\n").
    QStringList received() const { return commandsReceived(logPath()); }

private:
    // Asks for the end and waits until the port is free again.
    void end(const char *how) {
        if (m_device.isEmpty() || m_ended)
            return;
        m_ended = true;
        QFile(m_stem + QLatin1Char('.') + QLatin1String(how)).open(QIODevice::WriteOnly);
        for (QDeadlineTimer deadline(10000);
             !QFile::exists(m_stem + QStringLiteral(".gone")) && !deadline.hasExpired();)
            QThread::msleep(10);
    }

    QTemporaryDir m_dir;
    QString m_stem;
    QString m_device;
    bool m_ended = false;
};
#else
// The simulated transducer on a pseudo-terminal, with a settings file that
// maps COM1 to it.
class Simulator {
public:
    explicit Simulator(const QStringList &options = {}) {
        m_process.setProgram(QStringLiteral(VILAN8_SIM_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--log"), logPath()} + options);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(5000))
            return;
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        // Held open for the fixture's life: once the simulator ends, the
        // system gives its terminal's number to no other until this closes,
        // so a program of this test that opens the device again by its name
        // cannot reach another test's simulator (tests run side by side).
        m_hold = ::open(QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QFile ini(iniPath());
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(QStringLiteral("[ComPort]\nPort=COM1\n[Ports]\nCOM1=%1\n")
                              .arg(m_device)
                              .toUtf8());
        }
    }
    ~Simulator() {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        if (m_hold >= 0)
            ::close(m_hold);
    }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Ends the simulator at once, as a pulled adapter would vanish.
    void kill() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    bool ok() const { return !m_device.isEmpty(); }
    QString device() const { return m_device; }
    // The port's name in the settings file, and as the program shows it.
    QString port() const { return QStringLiteral("COM1"); }
    QString shownPort() const { return QStringLiteral("COM1 (%1)").arg(m_device); }
    QString iniPath() const { return m_dir.filePath(QStringLiteral("test.INI")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("sim.log")); }

    // The command texts received, in order, with their line ends as C escapes
    // ("$8\r\n").
    QStringList received() const { return commandsReceived(logPath()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_device;
    int m_hold = -1;
};
#endif
