#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// vilan8-cli run as a user's shell runs it, outside a desktop session.
struct CliResult {
    int exitCode = -1; // -1: it crashed or was killed
    QString out;
    QString err;
};

// Nor the runtime folder a desktop session makes (as under cron).
inline QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(name);
    return env;
}

// noInput: its standard input is the null device, as a job's is.
inline CliResult runCli(const QStringList &args, int timeoutMs = 30000, bool noInput = false) {
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    if (noInput)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(VILAN8_CLI_PATH, args);
    CliResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
