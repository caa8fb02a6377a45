#pragma once

#include "instruments/instrument.h"

class HookCommand;

// The bench's output hook as a meter: a command run with the point's
// reference as its last argument, the first line of whose standard output
// is the reading, a number with a point, in the check's own output unit
// (V or mA: as the hook has always given it, not converted).
class HookOutputMeter : public OutputMeter {
    Q_OBJECT
public:
    explicit HookOutputMeter(QObject *parent = nullptr);
    ~HookOutputMeter() override;

    std::optional<QString> setCommand(const QString &command, int timeoutMs);
    QString program() const;
    // The argument of the next read(): the point's reference.
    void setReference(double reference) { m_reference = reference; }

    QString name() const override;
    void identify() override;
    bool busy() const override;
    void cancel() override;
    void configure(Quantity quantity) override;
    void read() override;

private:
    void finishLater();
    void onHook(bool ok, const QString &output, const QString &error);

    HookCommand *m_hook;
    double m_reference = 0;
    quint64 m_request = 0;
    bool m_busy = false;
};
