// vilan8-cli: the configurator's operations from the command line, for
// scripts and test benches. No widgets, no display.
#include "cli/arguments.h"
#include "device/exchangelog.h"
#include "device/profile.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/stoprequests.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

// The protocol is laid out with Qt Gui's fonts; on the offscreen platform
// it needs no display.
bool wantsDocument(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--pdf" || arg.startsWith("--pdf="))
            return true;
    }
    return false;
}

// Qt Gui looks into the user's runtime folder as it starts; where no
// session made one (cron, a service, su), it would say so on stderr and
// fall back to one in /tmp. The run makes its own instead: private, as the
// folder must be, and removed at the end.
std::unique_ptr<QTemporaryDir> runtimeFolder() {
    if (!needsOwnRuntimeFolder())
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/vilan8-runtime-XXXXXX"));
    if (!folder->isValid())
        return nullptr;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    return folder;
}

int usageError(QTextStream &err, const UsageError &error) {
    err << "vilan8-cli: " << error.message << Qt::endl << "Справка: vilan8-cli --help" << Qt::endl;
    return error.exitStatus;
}

// The transducer's work is done whatever the journal's server does: one line
// about what still waits, and a sending blocked on a server that stopped
// answering is not waited for past the server's time-outs (the process then
// ends without it; the events are in this bench's journal). Events the
// journal lost make the status 7, the highest that applies.
int finishRecords(Records &records, int status, QTextStream &out, QTextStream &err) {
    // The transducer's work is done: a stop request now ends the wait.
    const StopRequests::Wait wait;
    records.sync();
    const bool sent = records.waitForSync(records.serverWaitMs());
    const int waiting = records.isShared() ? records.pendingOfOwn() : 0;
    if (waiting > 0) {
        const QString reason = sent ? records.lastOutcome().message
                                    : QStringLiteral("сервер %1 не ответил за %2 с")
                                               .arg(records.serverShown())
                                               .arg(records.serverWaitMs() / 1000);
        err << "vilan8-cli: "
            << QStringLiteral("журнал: записей ждут отправки на сервер: %1").arg(waiting)
            << (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)) << Qt::endl;
    }
    if (records.lostCount() > 0) {
        err << "vilan8-cli: "
            << QStringLiteral("журнал: событий потеряно: %1 (показаны выше); работа с прибором "
                              "выполнена")
                        .arg(records.lostCount())
            << Qt::endl;
        status = qMax(status, int(ExitRecords));
    }
    if (!sent) {
        out.flush();
        err.flush();
        exitAtOnce(status);
    }
    return status;
}

// Commands that only look at the journal: it is neither made, set aside
// nor written for them.
bool readsRecordsOnly(const CommandLine &request) {
    using Action = RecordsRequest::Action;
    if (request.command == CommandLine::Command::Records)
        return request.records.action == Action::List || request.records.action == Action::Verify ||
               request.records.action == Action::VerifyFile;
    return request.command == CommandLine::Command::Standards &&
           request.standards.action == StandardsRequest::Action::List;
}

// The port and its line settings, as the window would take them: one
// session a port, each reading the same settings file. Every port records
// into the first one's record.
class Sessions {
public:
    Sessions(const CommandLine &request, QTextStream &err) : m_request(request), m_err(err) {}

    std::unique_ptr<Session> make(Session::Loaded *loaded) {
        auto session = std::make_unique<Session>(Session::Role::CommandLine);
        // No code taken for a value it does not name; failures said in full.
        session->engine().setReplyRules(ReplyRules::CommandLine);
        session->setSettingsFileOverride(m_request.settingsFile.value_or(QString()));
        session->setRecordsAddressOverride(m_request.recordsAddress);
        if (readsRecordsOnly(m_request))
            session->setRecordsAccess(Records::Access::ReadOnly);
        if (m_recording) {
            session->shareRecords(*m_recording);
        } else {
            m_recording = session.get();
            QObject::connect(
                    &session->records(), &Records::problem, QCoreApplication::instance(),
                    [this](const QString &text) { m_err << "vilan8-cli: " << text << Qt::endl; });
        }
        *loaded = session->load();
        return session;
    }

private:
    const CommandLine &m_request;
    QTextStream &m_err;
    Session *m_recording = nullptr;
};

// A run of its own on one session (a check, a calibration): its exchange
// log, stop requests and end, then the journal's sending.
template <typename Run>
int runAlone(Run &run, const CommandLine &request, Records &records, ExchangeLog &log,
             StopRequests &stop, QTextStream &out, QTextStream &err) {
    if (request.logFile) {
        log.attach(run.engine());
        QObject::connect(
                &log, &ExchangeLog::fileWriteFailed, QCoreApplication::instance(),
                [&run, logPath = *request.logFile](const QString &, const QString &reason) {
                    run.logNotWritten(
                            QStringLiteral("журнал %1 не записывается: %2").arg(logPath, reason));
                });
    }
    QObject::connect(&stop, &StopRequests::requested, QCoreApplication::instance(),
                     [&run] { run.interrupt(); });
    QObject::connect(&run, &Run::finished, QCoreApplication::instance(),
                     [](int status) { QCoreApplication::exit(status); });
    QMetaObject::invokeMethod(&run, &Run::start, Qt::QueuedConnection);
    return finishRecords(records, QCoreApplication::exec(), out, err);
}

int runCheck(const CommandLine &request, std::unique_ptr<Session> session, ExchangeLog &log,
             StopRequests &stop, QTextStream &out, QTextStream &err) {
    if (!request.ports.isEmpty())
        session->usePort(request.ports.first(), QStringLiteral("--port"));
    Records &records = session->records();
    CheckRun run(request.check, session.release(), out, err);
    return runAlone(run, request, records, log, stop, out, err);
}

int runCalibrate(const CommandLine &request, std::unique_ptr<Session> session, ExchangeLog &log,
                 StopRequests &stop, QTextStream &out, QTextStream &err) {
    if (!request.ports.isEmpty())
        session->usePort(request.ports.first(), QStringLiteral("--port"));
    if (!request.serial.isEmpty())
        session->setSerialNumber(request.serial);
    Records &records = session->records();
    CalibrateRun run(request.calibrate, session.release(), out, err);
    return runAlone(run, request, records, log, stop, out, err);
}

// One engine a port, all in this one event loop; the exit status is the
// highest of the units'.
int runUnits(const CommandLine &request, std::unique_ptr<Session> first, Sessions &sessions,
             ExchangeLog &log, StopRequests &stop, QTextStream &out, QTextStream &err) {
    Records &records = first->records();
    // Without --port, the port of the settings file, as the window takes it.
    const QStringList ports = request.ports.isEmpty() ? QStringList{QString()} : request.ports;
    const bool several = ports.size() > 1;
    std::vector<std::unique_ptr<UnitRun>> runs;
    for (const QString &name : ports) {
        Session::Loaded loaded;
        std::unique_ptr<Session> session = first ? std::move(first) : sessions.make(&loaded);
        if (!name.isEmpty())
            session->usePort(name, QStringLiteral("--port"));
        if (!request.serial.isEmpty())
            session->setSerialNumber(request.serial);
        runs.push_back(
                std::make_unique<UnitRun>(request.unit, session.release(), out, err,
                                          several ? name + QStringLiteral(": ") : QString()));
    }

    if (request.logFile) {
        for (const auto &run : runs)
            log.attach(run->engine());
        QObject::connect(
                &log, &ExchangeLog::fileWriteFailed, QCoreApplication::instance(),
                [&runs, logPath = *request.logFile](const QString &port, const QString &reason) {
                    for (const auto &run : runs) {
                        if (run->engine().port().port() == port)
                            run->logNotWritten(QStringLiteral("журнал %1 не записывается: %2")
                                                       .arg(logPath, reason));
                    }
                });
    }
    QObject::connect(&stop, &StopRequests::requested, QCoreApplication::instance(), [&runs] {
        for (const auto &run : runs)
            run->interrupt();
    });

    int remaining = int(runs.size());
    int worst = ExitDone;
    int failed = 0;
    for (const auto &run : runs) {
        QObject::connect(run.get(), &UnitRun::finished, QCoreApplication::instance(),
                         [&, several](int status) {
                             worst = qMax(worst, status);
                             if (status != ExitDone)
                                 ++failed;
                             if (--remaining > 0)
                                 return;
                             if (several)
                                 out << QStringLiteral("Итого: выполнено %1, с ошибкой %2")
                                                 .arg(int(runs.size()) - failed)
                                                 .arg(failed)
                                     << Qt::endl;
                             QCoreApplication::exit(finishRecords(records, worst, out, err));
                         });
        QMetaObject::invokeMethod(run.get(), &UnitRun::start, Qt::QueuedConnection);
    }
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[]) {
    // Past a file size limit a write fails and is said, as on a full disk,
    // rather than the run being killed before its verdict and records.
    failWritesPastSizeLimit();
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QCoreApplication> application;
    if (wantsDocument(argc, argv)) {
        runtime = runtimeFolder();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    ConsoleOutput standardOutput(ConsoleOutput::Stream::Output);
    ConsoleOutput standardError(ConsoleOutput::Stream::Error);
    QTextStream out(&standardOutput);
    QTextStream err(&standardError);
    // Until a run listens, a stop request ends the program at once: the
    // waits before it (a settings file from a pipe, the server) are its own.
    StopRequests *stop = StopRequests::install(ExitDeviceFailed, "vilan8-cli: прервано\n");

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);

    auto parsed =
            parseArguments(QCoreApplication::arguments().mid(1), standardInputIsInteractive());
    if (const auto *error = std::get_if<UsageError>(&parsed))
        return usageError(err, *error);
    CommandLine &request = std::get<CommandLine>(parsed);
    if (request.command == CommandLine::Command::Help) {
        out << usageText();
        return ExitDone;
    }
    if (request.command == CommandLine::Command::Version) {
        out << "vilan8-cli " << VILAN8_VERSION << Qt::endl;
        return ExitDone;
    }

    if (request.command == CommandLine::Command::Unit &&
        request.unit.command == Request::Command::Write) {
        const QString &path = request.profilePath;
        const FileContent content = Profile::readFile(path);
        if (!content.bytes)
            return usageError(
                    err, {QStringLiteral("профиль %1 не читается: %2").arg(path, content.error)});
        const Profile::Loaded loaded = Profile::fromJson(*content.bytes);
        if (!loaded.configuration) {
            err << "vilan8-cli: " << path << ": "
                << QString(loaded.error).replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
            return ExitUsage;
        }
        request.unit.profile = *loaded.configuration;
    }

    if (request.settingsFile && request.settingsFile->isEmpty())
        return usageError(
                err, {QStringLiteral("файл настроек %1 не найден").arg(*request.settingsFile)});
    Sessions sessions(request, err);
    Session::Loaded loaded;
    std::unique_ptr<Session> first = sessions.make(&loaded);
    const QString settingsFile = first->settingsFile();
    if (request.settingsFile && !loaded.found)
        return usageError(err, {QStringLiteral("файл настроек %1 не найден").arg(settingsFile)});
    if (!loaded.error.isEmpty())
        return usageError(err, {QStringLiteral("файл настроек %1 не читается: %2")
                                        .arg(settingsFile, loaded.error)});
    Records &records = first->records();
    if (request.command == CommandLine::Command::Records)
        return runRecords(request.records, records, out, err);
    if (request.command == CommandLine::Command::Standards) {
        const int status = runStandards(request.standards, records, out, err);
        // A change goes to the server now, as a transducer's event would.
        if (request.standards.action == StandardsRequest::Action::List)
            return status;
        return finishRecords(records, status, out, err);
    }
    // Events that waited go now, while the transducer works.
    records.sync();

    ExchangeLog log;
    if (request.logFile) {
        QString reason;
        if (!log.openFile(*request.logFile, &reason))
            return usageError(
                    err,
                    {QStringLiteral("журнал %1 не открывается: %2").arg(*request.logFile, reason)});
    }
    if (!stop)
        return usageError(err, {QStringLiteral("не удалось установить обработчик прерывания")});

    if (request.command == CommandLine::Command::Check)
        return runCheck(request, std::move(first), log, *stop, out, err);
    if (request.command == CommandLine::Command::Calibrate)
        return runCalibrate(request, std::move(first), log, *stop, out, err);
    return runUnits(request, std::move(first), sessions, log, *stop, out, err);
}
