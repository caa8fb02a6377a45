/*
 * Joins one engine, its port and its recorder to the settings file, and passes the engine's
 * signals on to the views. load() comes first, as it sets the file path the other settings methods
 * use. An exchange's messages and end go to the recorder before the views. The line belongs either
 * to a tool, which may keep it over several exchanges, or to the operation while it runs;
 * updateBusy() announces each change of that. The methods here write settings only in the window
 * role.
 */
#include "session/session.h"

#include "device/exchangesettings.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/serialport.h"
#include "platform/settingskeys.h"
#include "platform/timer.h"
#include "session/settingsfile.h"

#include <QDir>
#include <QFileInfo>

Session::Session(Role role, SerialPort *port, QObject *parent)
    : QObject(parent), m_role(role),
      m_engine(new TransactionEngine(port ? port : new SerialPort, new ::Timer, this)),
      m_records(std::make_shared<Records>()) {
    m_engine->setInterval(Interval::Reply);
    // Created before the connections below: Qt calls slots in the order they were connected, so
    // the recorder has reset its state for the exchange before onStarted() tells the views. The
    // lambda looks up m_records at each event, so records shared later are used too.
    m_recorder = new EventRecorder(
            *m_engine, [this](const RecordEvent &event) { m_records->record(event); }, this);
    connect(m_engine, &TransactionEngine::started, this, &Session::onStarted);
    connect(m_engine, &TransactionEngine::message, this, &Session::onMessage);
    connect(m_engine, &TransactionEngine::ended, this, &Session::onEnded);
    connect(m_engine, &TransactionEngine::commandSent, this, &Session::commandSent);
    connect(m_engine, &TransactionEngine::replyAccepted, this, &Session::replyAccepted);
    if (m_role == Role::Window) {
        // Since the program started, whether the log's window is open or not.
        m_log.keepLines(10000);
        m_log.attach(*m_engine);
    }
}

// Left to QObject's destructor, the recorder would be deleted as a child only after the members,
// m_records among them, are destroyed.
Session::~Session() {
    // Before the record it writes into goes.
    delete m_recorder;
}

// Call before load(), which otherwise opens records of its own. With the flag set, load() leaves
// opening and synchronising to the other session.
void Session::shareRecords(const Session &other) {
    m_records = other.m_records;
    m_recordsShared = true;
}

SerialPort &Session::port() const {
    return m_engine->port();
}

Timer &Session::timer() const {
    return m_engine->timer();
}

QString Session::defaultSettingsFile(Role role) {
    return role == Role::Window ? settingsFileOfExecutable() : configuratorSettingsFile();
}

Session::Loaded Session::load() {
    m_settingsFile =
            m_settingsOverride.isEmpty() ? defaultSettingsFile(m_role) : m_settingsOverride;
    port().setDeviceMapFile(m_settingsFile);
    Loaded loaded;
    // A missing file is not an error: found stays false, error stays empty, and the port keeps the
    // settings it has.
    loaded.found = QFileInfo::exists(m_settingsFile);
    if (loaded.found) {
        IniFile ini(m_settingsFile);
        // A file that cannot be read leaves its reason in loaded.error, and loading goes on with
        // the settings in force.
        if (ini.load(&loaded.error)) {
            port().loadSettings(ini);
            if (m_role == Role::Window)
                readExchangeSettings(ini);
        }
    }
    if (!m_recordsShared) {
        m_records->open(m_settingsFile, m_recordsOverride, m_recordsAccess);
        if (m_role == Role::Window) {
            m_records->sync(true);
            m_records->setPeriodicSync(60000);
        }
    }
    m_engine->setDecimalSeparator(systemDecimalSeparator());
    // Set directly, without their signals; only the port is announced, even when it is the same
    // one.
    m_configurationKnown = false;
    m_idle = true;
    portSwitched(portName());
    return loaded;
}

void Session::readExchangeSettings(const IniFile &ini) {
    // Compared around the reading because this runs at each start of an exchange in the window:
    // only a real change is signalled.
    const Pacing before = m_engine->pacing();
    ExchangeSettings::read(ini).applyTo(*m_engine);
    if (m_engine->pacing() != before)
        emit pacingChanged(m_engine->pacing());
}

QString Session::portName() const {
    return port().port();
}

std::optional<int> Session::portNumber() const {
    return comPortNumber(port().port());
}

// A returned text is a warning, not a refusal: the port has been switched all the same.
std::optional<QString> Session::selectPort(int number) {
    // A name that is not COM and a number (written by hand) is replaced like
    // any other port, so choosing a number always repairs it.
    const auto current = portNumber();
    if (current && *current == number) {
        // The port in use stays, with its known configuration, but a different pending choice is
        // undone: with COM1 in use and COM3 chosen, selecting 1 makes COM1 the chosen one again.
        choosePort(number);
        return std::nullopt;
    }
    const QString name = comPortName(number);
    // The command line's choice holds for this run and is not written to the file.
    if (m_role == Role::CommandLine) {
        usePort(name);
        return std::nullopt;
    }
    IniFile ini(m_settingsFile);
    try {
        ini.writeString(port().name(), SettingsKeys::Port, name);
    } catch (const SettingsFileError &error) {
        // The engineer can still change ports; the choice just is not kept.
        usePort(name);
        return error.text() + QStringLiteral("\nПорт %1 выбран до закрытия программы.").arg(name);
    }
    port().loadSettings(ini);
    // The name is asked of the port, since it has just taken its settings from the file object.
    portSwitched(portName());
    return std::nullopt;
}

void Session::usePort(const QString &name, const QString &origin) {
    port().setPort(name, origin);
    portSwitched(name);
}

// Another port, another transducer: its configuration is not known; its
// serial number is the one given for that port, if any.
void Session::portSwitched(const QString &name) {
    m_recorder->forgetTransducer();
    m_chosenPort = name;
    emit portChanged(name);
}

// Marks a choice without touching the port in use, and returns whether the choice changed.
// portSwitched() brings the two together again.
bool Session::choosePort(int number) {
    const QString name = comPortName(number);
    if (name == chosenPort())
        return false;
    m_chosenPort = name;
    emit chosenPortChanged(name);
    return true;
}

void Session::setSerialNumber(const QString &port, const QString &serial) {
    const QString before = serialNumber(port);
    m_recorder->setSerial(port, serial);
    // Compared as stored, after the recorder's trimming: "12 " given over "12" signals nothing.
    if (serialNumber(port) != before)
        emit serialNumberChanged(port, serialNumber(port));
}

QString Session::serialNumberNote(const QString &port) const {
    const QString serial = serialNumber(port);
    return QStringLiteral("Заводской номер: %1 (%2)")
            .arg(serial.isEmpty() ? QStringLiteral("не задан") : serial, port);
}

bool Session::openPort() {
    return m_engine->openPort();
}

// While a tool has the line, any other owner is refused before the engine is asked, and the
// operation passed in is destroyed. With no tool on the line, only the engine decides.
bool Session::begin(std::unique_ptr<Operation> operation, LineOwner owner) {
    if (m_tool != LineOwner::Nobody && m_tool != owner)
        return false;
    return m_engine->begin(std::move(operation));
}

bool Session::beginCheckRead(std::unique_ptr<Operation> read, const QString &serial,
                             const QString &verifier) {
    // Has to come before begin(), because the recorder takes it over when the engine reports the
    // start.
    m_recorder->setStartingCheck(serial, verifier);
    const bool begun = begin(std::move(read), LineOwner::Check);
    // Not begun: a later read is not the check's.
    m_recorder->forgetStartingCheck();
    return begun;
}

Session::LineOwner Session::lineOwner() const {
    // The tool goes first: during a check's read the owner is the check, not the operation.
    if (m_tool != LineOwner::Nobody)
        return m_tool;
    return m_engine->running() ? LineOwner::Operation : LineOwner::Nobody;
}

bool Session::takeLine(LineOwner tool) {
    // Neither is a tool: Operation follows from the engine running, and Nobody is reached by
    // releasing.
    if (tool == LineOwner::Nobody || tool == LineOwner::Operation)
        return false;
    // Taking the line again succeeds but is not counted, so one release gives it up.
    if (m_tool == tool)
        return true;
    // An exchange under way ends first; the tool's own wait for it.
    if (m_tool != LineOwner::Nobody)
        return false;
    m_tool = tool;
    updateBusy();
    return true;
}

void Session::releaseLine(LineOwner tool) {
    // A release by another tool, or during a hold, is ignored, so a tool may call this without
    // checking first.
    if (m_tool != tool || m_held)
        return;
    m_tool = LineOwner::Nobody;
    updateBusy();
}

// A hold outlasts releaseLine(): after holdLine(Check), releaseLine(Check) does nothing and
// endHold(Check) frees the line. Holds are not counted, so the first endHold() ends them.
bool Session::holdLine(LineOwner tool) {
    if (!takeLine(tool))
        return false;
    m_held = true;
    return true;
}

void Session::endHold(LineOwner tool) {
    if (m_tool != tool)
        return;
    // Cleared first, or releaseLine() would return without freeing the line.
    m_held = false;
    releaseLine(tool);
}

// Leaves m_idle as it is; the next updateBusy() brings it in step.
void Session::setConfigurationKnown(bool known) {
    if (m_configurationKnown == known)
        return;
    m_configurationKnown = known;
    emit configurationKnownChanged(known);
}

QChar Session::decimalSeparator() const {
    return m_engine->decimalSeparator();
}

// Before the configuration is known, idle keeps its start value; from then
// on every change of the line's state sets it, even to the same value, so
// what follows it is set again too.
void Session::updateBusy() {
    const bool busy = this->busy();
    if (m_configurationKnown) {
        m_idle = !busy;
        emit idleChanged(m_idle);
    }
    if (busy != m_busy) {
        m_busy = busy;
        emit busyChanged(busy);
    }
    // Compared apart from busy, because the owner can change during an exchange: a tool taking the
    // line then turns Operation into that tool.
    if (const LineOwner owner = lineOwner(); owner != m_owner) {
        m_owner = owner;
        emit lineOwnerChanged(owner);
    }
}

void Session::onStarted(OperationKind operation) {
    // The pacing may be changed in the file between exchanges.
    if (m_role == Role::Window) {
        IniFile ini(m_settingsFile);
        // A file that cannot be read at this moment leaves the pacing as it was, and the exchange
        // goes on.
        if (ini.load())
            readExchangeSettings(ini);
    }
    // Updated before the signal, so a view told of the start already finds the line's new state.
    // onEnded() keeps the same order.
    updateBusy();
    emit exchangeStarted(operation);
}

// Recorded, then told: a view that shows the message finds the event kept.
void Session::onMessage(const QString &text, MessageKind kind) {
    m_recorder->exchangeMessage(text, kind);
    emit exchangeMessage(text, kind);
}

void Session::onEnded(const ExchangeResult &result) {
    m_recorder->exchangeEnded(result);
    updateBusy();
    emit exchangeEnded(result);
}

std::optional<QString> Session::setFastExchange(bool fast) {
    // The file is written first: if that fails, the engine keeps its pacing and the reason is
    // returned.
    try {
        if (m_role == Role::Window)
            writeFastExchange(m_settingsFile, fast);
    } catch (const SettingsFileError &error) {
        return error.text();
    }
    // The pacing is not changed in the middle of an exchange; in the window, onStarted() reads the
    // written value when the next one starts.
    if (!m_engine->running() && m_engine->pacing() != (fast ? Pacing::Fast : Pacing::Paced)) {
        m_engine->setPacing(fast ? Pacing::Fast : Pacing::Paced);
        emit pacingChanged(m_engine->pacing());
    }
    return std::nullopt;
}

QString Session::profileFolder() const {
    IniFile ini(m_settingsFile);
    if (ini.load()) {
        // A remembered folder that has since been removed is passed over for the home folder.
        if (const auto folder = ini.value(SettingsKeys::Profiles, SettingsKeys::Folder);
            folder && QFileInfo(*folder).isDir())
            return *folder;
    }
    return QDir::homePath();
}

void Session::rememberProfileFolder(const QString &file) {
    const QString folder = QFileInfo(file).absolutePath();
    // Compared with what profileFolder() would answer, so the home folder is not written while it
    // is the answer anyway.
    if (m_role != Role::Window || folder == profileFolder())
        return;
    // Only a convenience: a settings file that takes no writes is no reason
    // for a message.
    try {
        IniFile(m_settingsFile).writeString(SettingsKeys::Profiles, SettingsKeys::Folder, folder);
    } catch (const SettingsFileError &) {
    }
}

bool Session::verifyAfterWrite() const {
    IniFile ini(m_settingsFile);
    // Only "1" turns it on: an unreadable file, a missing key or any other text means no
    // verification.
    return ini.load() &&
           ini.value(SettingsKeys::Device, SettingsKeys::VerifyAfterWrite) == QLatin1String("1");
}

std::optional<QString> Session::setVerifyAfterWrite(bool verify) {
    if (m_role != Role::Window)
        return std::nullopt;
    try {
        IniFile(m_settingsFile)
                .writeString(SettingsKeys::Device, SettingsKeys::VerifyAfterWrite,
                             verify ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const SettingsFileError &error) {
        return error.text();
    }
    return std::nullopt;
}

// Reads back the text rememberWindowGeometry() writes, x, y, width and height: "10,20,800,600" is
// a window of 800 by 600 at 10, 20. Anything unusable gives nothing, so the caller needs its own
// default.
std::optional<QRect> Session::windowGeometry(const QString &name) const {
    IniFile ini(m_settingsFile);
    if (!ini.load())
        return std::nullopt;
    const auto text = ini.value(SettingsKeys::Windows, name);
    if (!text)
        return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        // Each part is trimmed, so "10, 20, 800, 600" written by hand works; one part that is not
        // a number rejects the whole text.
        const auto n = tryStrToInt(parts.at(i).trimmed());
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    const QRect geometry(numbers[0], numbers[1], numbers[2], numbers[3]);
    // A side of 20000 still passes, 0 or 20001 does not. The position is not limited, as it can be
    // negative on a screen left of the main one.
    if (geometry.width() <= 0 || geometry.height() <= 0 || geometry.width() > 20000 ||
        geometry.height() > 20000)
        return std::nullopt;
    return geometry;
}

void Session::rememberWindowGeometry(const QString &name, const QRect &geometry) {
    // An unchanged geometry causes no write. A stored text that cannot be used compares as
    // different and is replaced.
    if (m_role != Role::Window || windowGeometry(name) == geometry)
        return;
    const QString text = QStringLiteral("%1,%2,%3,%4")
                                 .arg(geometry.x())
                                 .arg(geometry.y())
                                 .arg(geometry.width())
                                 .arg(geometry.height());
    // Only a convenience: a settings file that takes no writes is no reason
    // for a message.
    try {
        IniFile(m_settingsFile).writeString(SettingsKeys::Windows, name, text);
    } catch (const SettingsFileError &) {
    }
}

QList<PortCandidate> Session::portCandidates() const {
    IniFile ini(m_settingsFile);
    // The result is not needed: the system's ports are offered even when the settings cannot be
    // read. The "::" below is required, as this method hides the free function of the same name.
    ini.load();
    return ::portCandidates(ini, systemPorts());
}

// Only stores the name's device; the port is not switched here. Unlike in the remember methods, a
// SettingsFileError goes on to the caller, who has to catch it.
void Session::adoptPort(const PortCandidate &candidate) {
    if (m_role == Role::Window && !candidate.mapped)
        IniFile(m_settingsFile).writeString(SettingsKeys::Ports, candidate.name, candidate.device);
}
