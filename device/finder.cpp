/*
 * Builds the list of ports to try, then asks several of them at once for a range code. start()
 * fills the queue and opens the first probes; each probe that ends goes through done(), which
 * starts the next, until m_done reaches m_total. Results reach done() through a zero timer, so an
 * engine is not taken down inside its own signal. m_run and m_running tell late results from
 * current ones.
 */
#include "device/finder.h"

#include "device/operations.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/portname.h"
#include "platform/settingskeys.h"
#include "platform/timer.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QTimer>
#include <algorithm>

QList<SystemPort> systemPorts() {
    QList<SystemPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append({info.portName(), info.systemLocation()});
    return ports;
}

QList<PortCandidate> portCandidates(const IniFile &settings, const QList<SystemPort> &systemPorts) {
    QList<PortCandidate> candidates;
    QSet<QString> names; // upper case
    QSet<QString> devices;
    for (const auto &[name, device] : settings.entries(SettingsKeys::Ports)) {
        // Names are compared in upper case, so of two entries that differ only in case the first
        // one wins.
        if (device.isEmpty() || names.contains(name.toUpper()))
            continue;
        candidates.append({name, device, true});
        names.insert(name.toUpper());
        devices.insert(device);
    }

    static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS(\\d+)$"));
    QSet<QString> reserved = names; // COM names a system port keeps by default
    for (const SystemPort &port : systemPorts) {
        const auto m = ttyS.match(port.location);
        if (m.hasMatch())
            reserved.insert(comPortName(m.captured(1).toInt() + 1).toUpper());
    }

    // Numbered only after the other ports have their names, so that none of them loses its own
    // name to a port that could take any number.
    QList<SystemPort> unnamed;
    for (const SystemPort &port : systemPorts) {
        if (devices.contains(port.location))
            continue;
        devices.insert(port.location);
        QString name;
        if (comPortNumber(port.name)) {
            name = port.name; // Windows
        } else if (const auto m = ttyS.match(port.location); m.hasMatch()) {
            name = comPortName(m.captured(1).toInt() + 1);
        }
        // A default name that is already taken leaves the port to the numbering below.
        if (!name.isEmpty() && !names.contains(name.toUpper())) {
            candidates.append({name, port.location, true});
            names.insert(name.toUpper());
        } else {
            unnamed.append(port);
        }
    }
    for (const SystemPort &port : unnamed) {
        int number = 1;
        // With COM5 mapped to /dev/ttyS0 and nothing else named, COM1 is not in use but stays
        // reserved, so /dev/ttyUSB0 gets COM2.
        while (names.contains(comPortName(number).toUpper()) ||
               reserved.contains(comPortName(number).toUpper()))
            ++number;
        candidates.append({comPortName(number), port.location, false});
        names.insert(comPortName(number).toUpper());
    }
    return candidates;
}

struct TransducerFinder::Probe {
    PortCandidate port;
    std::unique_ptr<TransactionEngine> engine;
};

TransducerFinder::TransducerFinder(QObject *parent) : QObject(parent) {}

TransducerFinder::~TransducerFinder() {
    for (auto &probe : m_probes)
        probe->engine->abandon();
}

void TransducerFinder::start(const QList<PortCandidate> &candidates) {
    // Results still waiting from an earlier run carry the old number and are dropped in done().
    ++m_run;
    m_queue = candidates;
    m_total = int(candidates.size());
    m_done = 0;
    m_running = true;
    emit progress(0, m_total);
    // With no candidates no probe would ever end, so finished() has to be sent from here.
    if (m_queue.isEmpty()) {
        m_running = false;
        emit finished(false);
        return;
    }
    // With 10 candidates and 8 at once, two stay queued until done() frees a place.
    for (int i = 0; i < m_atOnce && !m_queue.isEmpty(); ++i)
        startNext();
}

void TransducerFinder::cancel() {
    if (!m_running)
        return;
    m_running = false;
    m_queue.clear();
    for (auto &probe : m_probes)
        probe->engine->abandon();
    // Deleted later: a probe may be the one whose signal is on the stack.
    for (auto &probe : m_probes)
        probe->engine.release()->deleteLater();
    m_probes.clear();
    // Sent last, when the queue and the probes are already emptied, so a slot finds no search
    // running.
    emit finished(true);
}

void TransducerFinder::startNext() {
    if (m_queue.isEmpty())
        return;
    auto probe = std::make_unique<Probe>();
    probe->port = m_queue.takeFirst();
    auto *serial = new SerialPort;
    serial->setPort(probe->port.device);
    serial->setSettings(m_settings);
    probe->engine = std::make_unique<TransactionEngine>(serial, new Timer);
    probe->engine->setPacing(Pacing::Fast);
    probe->engine->setInterval(m_timeoutMs);
    // The vector takes over the pointer, but the Probe itself stays where it is on the heap, so p
    // holds until done() or cancel() removes it.
    Probe *p = probe.get();
    const int run = m_run;
    m_probes.push_back(std::move(probe));

    ProbeResult result;
    result.port = p->port;
    try {
        if (!p->engine->openPort()) {
            result.outcome = ProbeResult::Outcome::Unavailable;
            result.reason = QStringLiteral("порт не открывается");
            // Put off although the failure is already known: done() calls startNext(), and a row
            // of ports that do not open would otherwise nest these calls inside each other.
            QTimer::singleShot(0, this, [this, p, run, result] { done(p, run, result); });
            return;
        }
    } catch (const PlatformError &error) {
        result.outcome = ProbeResult::Outcome::Unavailable;
        result.reason = error.text();
        QTimer::singleShot(0, this, [this, p, run, result] { done(p, run, result); });
        return;
    }
    auto read = std::make_unique<ReadRangeCode>();
    // Kept because begin() takes the operation over, and the slot still needs its range code.
    ReadRangeCode *operation = read.get();
    connect(p->engine.get(), &TransactionEngine::ended, this,
            [this, p, run, operation](const ExchangeResult &ended) {
                ProbeResult r;
                r.port = p->port;
                if (ended.ok) {
                    r.outcome = ProbeResult::Outcome::Answered;
                    r.rangeCode = operation->rangeCode();
                } else if (ended.portLost) {
                    // Tested before the message, so a lost port is Unavailable whatever text came
                    // with it.
                    r.outcome = ProbeResult::Outcome::Unavailable;
                    r.reason = ended.message;
                } else if (ended.message == Messages::NoLink) {
                    r.outcome = ProbeResult::Outcome::Silent;
                } else {
                    r.outcome = ProbeResult::Outcome::NotUnderstood;
                    r.reason = ended.message;
                }
                // Out of the engine's own signal before it goes.
                QTimer::singleShot(0, this, [this, p, run, r] { done(p, run, r); });
            });
    p->engine->begin(std::move(read));
}

void TransducerFinder::done(Probe *probe, int run, const ProbeResult &result) {
    // An answer of a search cancelled before it came: its probe is gone, and
    // another may live at its address now.
    if (!m_running || run != m_run)
        return;
    // The pointer is only compared here, and is used through the vector once it is found there.
    const auto it = std::find_if(m_probes.begin(), m_probes.end(),
                                 [probe](const auto &p) { return p.get() == probe; });
    if (it == m_probes.end())
        return;
    (*it)->engine->abandon();
    // Deleted later, as in cancel(): the port's I/O just cancelled may still
    // be completing.
    (*it)->engine.release()->deleteLater();
    m_probes.erase(it);
    ++m_done;
    if (result.outcome != ProbeResult::Outcome::Silent)
        emit probed(result);
    emit progress(m_done, m_total);
    // Results are counted because the queue runs empty while the last probes are still waiting for
    // an answer.
    if (m_done == m_total) {
        m_running = false;
        emit finished(false);
        return;
    }
    startNext();
}
