#pragma once

#include <QObject>

class QTimer;

// The exchange's intervals: a reply is taken this long after its command.
namespace Interval {
constexpr int Reply = 500;
// The transducer's own calibration commands take longer.
constexpr int Calibration = 3000;
} // namespace Interval

// A window timer with an enabled flag and an interval. Setting the interval
// while enabled starts the count again, so a shorter interval takes effect
// at once.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);

    bool enabled() const;
    void setEnabled(bool enabled);

    int interval() const;
    void setInterval(int milliseconds);

signals:
    void timeout();

private:
    QTimer *m_timer;
};
