#pragma once

#include "platform/serialport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class IniFile;
class TransactionEngine;

// A port the transducer may be on: its COM name and its device.
struct PortCandidate {
    QString name;        // "COM3"
    QString device;      // "/dev/ttyUSB0"
    bool mapped = false; // the name reaches the device already; otherwise a
                         // [Ports] entry has to be written for it
};

// The ports to try: every device named in [Ports] under its name, then
// every port the system lists. A system port /dev/ttySn is COM(n+1) when
// that name is free; any other gets the next free COM number, to be
// written to [Ports] when it is chosen. On Windows a port is its COM name.
struct SystemPort {
    QString name;     // as the system names it ("ttyUSB0", "COM3")
    QString location; // its device ("/dev/ttyUSB0", "COM3")
};
QList<PortCandidate> portCandidates(const IniFile &settings, const QList<SystemPort> &systemPorts);
// The ports this system lists.
QList<SystemPort> systemPorts();

struct ProbeResult {
    enum class Outcome {
        Answered,      // the transducer: rangeCode is set
        NotUnderstood, // something answered, not as a transducer would
        Unavailable,   // the port cannot be opened, or was lost
        Silent,        // no answer
    };
    PortCandidate port;
    Outcome outcome = Outcome::Silent;
    int rangeCode = -1;
    QString reason; // why it is not usable
};

// Asks every candidate "$8" (fast, with a short time-out), several at once,
// each on a port of its own and none on the window's.
class TransducerFinder : public QObject {
    Q_OBJECT
public:
    explicit TransducerFinder(QObject *parent = nullptr);
    ~TransducerFinder() override;

    void setLineSettings(const PortSettings &settings) { m_settings = settings; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setAtOnce(int count) { m_atOnce = qMax(1, count); }

    void start(const QList<PortCandidate> &candidates);
    // Leaves the ports still being asked; finished() follows at once.
    void cancel();
    bool running() const { return m_running; }

signals:
    void progress(int done, int total);
    // Every answer or failure to open; silent ports are only counted.
    void probed(const ProbeResult &result);
    void finished(bool cancelled);

private:
    struct Probe;
    void startNext();
    void done(Probe *probe, int run, const ProbeResult &result);

    PortSettings m_settings;
    int m_timeoutMs = 300;
    int m_atOnce = 8;
    QList<PortCandidate> m_queue;
    std::vector<std::unique_ptr<Probe>> m_probes;
    int m_total = 0;
    int m_done = 0;
    int m_run = 0; // which start() an answer belongs to
    bool m_running = false;
};
