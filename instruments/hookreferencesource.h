#pragma once

#include "instruments/instrument.h"

class HookCommand;

// The bench's reference hook as a source: a command run with the reference
// (a point for the decimal separator) as its last argument, whose success
// sets it. It has no identity, no output switch and no letters of its own:
// operate() and standby() are the engineer's bench, done at once (standby
// ends a command still running, as stopping a point always has).
class HookReferenceSource : public ReferenceSource {
    Q_OBJECT
public:
    explicit HookReferenceSource(QObject *parent = nullptr);
    ~HookReferenceSource() override;

    // The reason when the command cannot be split (none is set then).
    std::optional<QString> setCommand(const QString &command, int timeoutMs);
    QString program() const;
    // The reference as a hook gets it: "100.0", "-40.25".
    static QString argument(double value);

    QString name() const override;
    void identify() override;
    bool busy() const override;
    void cancel() override;
    std::optional<QString> thermocoupleLetter(const QString &catalogueType) const override;
    void setTemperature(const QString &catalogueType, Junction junction, double externalJunction,
                        double celsius) override;
    void setVoltage(double millivolts) override;
    void operate() override;
    void standby() override;
    bool operating() const override { return m_operating; }

private:
    // Ends the request out of the call that made it, unless another one
    // came first.
    void finishLater(bool ok, const QString &error = QString());
    void run(double value);

    HookCommand *m_hook;
    bool m_operating = false;
    quint64 m_request = 0; // the request whose finished() is still due
    bool m_busy = false;
};
