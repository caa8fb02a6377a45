#pragma once

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// A server of the test's own, which it can stop and start, through
// scripts/pg-test-server.sh (VILAN8_PG_SCRIPT on the test's compile line).
class OwnServer {
public:
    OwnServer() {
        // The server's own user reaches its folder.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) |
                                                    QFileDevice::ExeOther | QFileDevice::ReadOther);
        m_script = QStringLiteral(VILAN8_PG_SCRIPT);
        m_url = run({"start", m_dir.filePath("server")}).value_or(QString()).trimmed();
    }
    ~OwnServer() { run({"stop", m_dir.filePath("server")}); }
    QString url() const { return m_url; }
    bool pause() { return run({"pause", m_dir.filePath("server")}).has_value(); }
    bool resume() { return run({"resume", m_dir.filePath("server")}).has_value(); }
    // Stopped at once: its connections drop in the middle of their calls.
    bool crash() { return run({"crash", m_dir.filePath("server")}).has_value(); }
    // Up and connected, but silent: no time-out of the connection ends a call.
    bool freeze() { return run({"freeze", m_dir.filePath("server")}).has_value(); }
    bool thaw() { return run({"thaw", m_dir.filePath("server")}).has_value(); }

private:
    std::optional<QString> run(const QStringList &args) {
        QProcess p;
        p.start("bash", QStringList{m_script} + args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning() << args << p.readAllStandardError();
            return std::nullopt;
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QTemporaryDir m_dir;
    QString m_script;
    QString m_url;
};
