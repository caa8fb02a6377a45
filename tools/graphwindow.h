#pragma once

#include "device/temperaturemonitor.h"

#include <QWidget>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class Session;

// Both temperatures against the local clock time, polled again and again
// through the main window's engine. The last hour is kept; the view shows
// the last ten minutes and follows them until the engineer zooms (drag a
// rectangle, or the wheel) or pans (drag with the right button).
class GraphWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 ViewSpanMs = 10 * 60 * 1000;

    // session: outlives the window.
    explicit GraphWindow(Session &session, QWidget *parent = nullptr);
    ~GraphWindow() override;

    TemperatureMonitor &monitor() { return m_monitor; }
    // The poll interval in seconds: 1, 2, 5 or 10.
    void setIntervalSeconds(int seconds);

    void start();
    void stop();
    bool saveCsv(const QString &path);
    bool savePng(const QString &path);

    // The lines as drawn: one series a stretch without a gap, per line.
    QList<QLineSeries *> temperatureSegments() const { return m_temperature; }
    QList<QLineSeries *> coldJunctionSegments() const { return m_coldJunction; }
    QString statusText() const;

signals:
    void pollingChanged(bool polling);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void addSample(const TemperatureSample &sample);
    QLineSeries *newSegment(QList<QLineSeries *> &segments, const QString &name,
                            const QColor &color);
    void trimHistory(const QDateTime &now);
    void followLatest();
    void setFollowing(bool following);
    void onStopped(TemperatureMonitor::StopCause cause, const QString &reason);

    TemperatureMonitor m_monitor;
    QChart *m_chart;
    QChartView *m_view;
    QDateTimeAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    QList<QLineSeries *> m_temperature;
    QList<QLineSeries *> m_coldJunction;
    bool m_gap = true; // the next point starts new segments
    bool m_following = true;
    QComboBox *m_interval;
    QPushButton *m_start;
    QPushButton *m_stop;
    QPushButton *m_latest;
    QLabel *m_status;
};
