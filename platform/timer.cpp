/*
 * Runs a repeating, precise QTimer behind an on/off flag that is read from the timer itself. It
 * starts disabled with the Reply interval, and enabling it while it runs leaves the current count
 * alone.
 */
#include "platform/timer.h"

#include <QTimer>

Timer::Timer(QObject *parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(Interval::Reply);
    connect(m_timer, &QTimer::timeout, this, &Timer::timeout);
}

bool Timer::enabled() const {
    return m_timer->isActive();
}

void Timer::setEnabled(bool enabled) {
    if (enabled == m_timer->isActive())
        return;
    if (enabled)
        m_timer->start();
    else
        m_timer->stop();
}

int Timer::interval() const {
    return m_timer->interval();
}

void Timer::setInterval(int milliseconds) {
    m_timer->setInterval(milliseconds); // restarts the count when active
}
