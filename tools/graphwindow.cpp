/*
 * Draws two temperatures against time while a monitor polls the device, and saves the readings as
 * CSV or the chart as a picture. Every poll result enters through addSample(), which extends the
 * current pair of line segments, or begins a new pair after a gap, then trims old points and moves
 * the axes. Start and stop requests go to the monitor, and its stopped signal is what puts the
 * controls back. The axes follow new readings until the chart view reports a zoom or a pan; the
 * button for the latest minutes resumes it.
 */
#include "tools/graphwindow.h"

#include "platform/wholefile.h"
#include "session/session.h"
#include "widgets/dialogs.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

const QString kTemperature = QStringLiteral("Температура");
const QString kColdJunction = QStringLiteral("Температура ХСП");
const QColor kTemperatureColor(200, 40, 40);
const QColor kColdJunctionColor(30, 90, 200);

// A chart view that zooms with a dragged rectangle or the wheel and pans
// with the right button, and says when the engineer moved it.
class ZoomPanView : public QChartView {
public:
    ZoomPanView(QChart *chart, QWidget *parent, std::function<void()> moved)
        : QChartView(chart, parent), m_moved(std::move(moved)) {
        setRubberBand(QChartView::RectangleRubberBand);
        setRenderHint(QPainter::Antialiasing);
    }

protected:
    void wheelEvent(QWheelEvent *event) override {
        // The two factors undo each other: 1.25 × 0.8 = 1, so one step in and one step out give
        // the old scale.
        chart()->zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
        m_moved();
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override {
        // The right button is kept from the base class, which would zoom out on its release while
        // a rubber band is set.
        if (event->button() == Qt::RightButton) {
            m_panFrom = event->position();
            m_panning = true;
            event->accept();
            return;
        }
        QChartView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (m_panning) {
            const QPointF delta = event->position() - m_panFrom;
            // The signs make the curve stick to the cursor. Dragging 10 pixels to the right
            // scrolls by -10, towards earlier times; dragging down scrolls the visible area up,
            // since screen y grows downwards and the value axis upwards.
            chart()->scroll(-delta.x(), delta.y());
            // The start point moves along, so each event scrolls only by the distance since the
            // one before.
            m_panFrom = event->position();
            m_moved();
            event->accept();
            return;
        }
        QChartView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (m_panning && event->button() == Qt::RightButton) {
            m_panning = false;
            event->accept();
            return;
        }
        const bool zoomed = event->button() == Qt::LeftButton;
        // The base class applies the rectangle zoom here, so the move is reported only after the
        // axes have changed.
        QChartView::mouseReleaseEvent(event);
        if (zoomed)
            m_moved();
    }

private:
    std::function<void()> m_moved;
    QPointF m_panFrom;
    bool m_panning = false;
};

} // namespace

GraphWindow::GraphWindow(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_monitor(session.engine()), m_chart(new QChart),
      m_timeAxis(new QDateTimeAxis), m_valueAxis(new QValueAxis), m_interval(new QComboBox(this)),
      m_start(new QPushButton(QStringLiteral("Старт"), this)),
      m_stop(new QPushButton(QStringLiteral("Стоп"), this)),
      m_latest(new QPushButton(QStringLiteral("Последние 10 минут"), this)),
      m_status(new QLabel(this)) {
    setWindowTitle(QStringLiteral("График температуры"));

    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("Время"));
    m_timeAxis->setTickCount(6);
    m_valueAxis->setTitleText(QStringLiteral("град. С"));
    m_valueAxis->setLabelFormat(QStringLiteral("%.1f"));
    // The axes must be in the chart before the first segment is made, because newSegment()
    // attaches each series to both of them.
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // Both lines are in the legend from the start, before any point.
    newSegment(m_temperature, kTemperature, kTemperatureColor);
    newSegment(m_coldJunction, kColdJunction, kColdJunctionColor);
    // The pair just made is empty and takes the first reading itself, so no new pair is due.
    m_gap = false;
    followLatest();

    // Any zoom or pan by hand ends following; otherwise the next reading would pull the view away
    // from what the engineer is looking at.
    m_view = new ZoomPanView(m_chart, this, [this] { setFollowing(false); });
    m_view->setObjectName(QStringLiteral("Chart"));
    m_view->setAccessibleName(QStringLiteral("График температуры"));

    // The text is for the eye; the seconds in the item data are what the other methods read and
    // search for.
    for (const int seconds : {1, 2, 5, 10})
        m_interval->addItem(QStringLiteral("%1 с").arg(seconds), seconds);
    m_interval->setObjectName(QStringLiteral("Interval"));
    auto *intervalLabel = new QLabel(QStringLiteral("Опрос каждые"), this);
    intervalLabel->setBuddy(m_interval);
    m_interval->setAccessibleName(intervalLabel->text());
    auto *saveCsvButton = new QPushButton(QStringLiteral("Сохранить CSV…"), this);
    auto *savePngButton = new QPushButton(QStringLiteral("Сохранить PNG…"), this);
    m_start->setObjectName(QStringLiteral("Start"));
    m_stop->setObjectName(QStringLiteral("Stop"));
    m_latest->setObjectName(QStringLiteral("Latest"));
    saveCsvButton->setObjectName(QStringLiteral("SaveCsv"));
    savePngButton->setObjectName(QStringLiteral("SavePng"));
    m_start->setToolTip(QStringLiteral("Начать опрос температур"));
    m_stop->setToolTip(QStringLiteral("Остановить опрос"));
    m_latest->setToolTip(
            QStringLiteral("Показывать последние 10 минут и следовать за новыми значениями"));
    saveCsvButton->setToolTip(
            QStringLiteral("Сохранить показанные значения: время, обе температуры, порт"));
    savePngButton->setToolTip(QStringLiteral("Сохранить картинку графика"));
    m_interval->setToolTip(QStringLiteral("Как часто опрашивать прибор"));
    m_stop->setEnabled(false);
    m_latest->setEnabled(false);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setWordWrap(true);
    m_status->setText(QStringLiteral("Опрос остановлен."));

    connect(m_start, &QPushButton::clicked, this, &GraphWindow::start);
    connect(m_stop, &QPushButton::clicked, this, &GraphWindow::stop);
    connect(m_latest, &QPushButton::clicked, this, [this] { setFollowing(true); });
    // Connected after the items were added, so filling the box sets no interval. The first
    // interval is set further down and must match the first item, 1 s.
    connect(m_interval, &QComboBox::currentIndexChanged, this,
            [this] { m_monitor.setInterval(m_interval->currentData().toInt() * 1000); });
    connect(saveCsvButton, &QPushButton::clicked, this, [this] {
        const QString path = Dialogs::current().saveFileName(
                QStringLiteral("Сохранить график как CSV"),
                QDir::home().filePath(QStringLiteral("temperature.csv")),
                QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
        if (!path.isEmpty())
            saveCsv(path);
    });
    connect(savePngButton, &QPushButton::clicked, this, [this] {
        const QString path = Dialogs::current().saveFileName(
                QStringLiteral("Сохранить график как PNG"),
                QDir::home().filePath(QStringLiteral("temperature.png")),
                QStringLiteral("PNG (*.png)"), QStringLiteral("png"));
        if (!path.isEmpty())
            savePng(path);
    });
    // Named everywhere, so a graph is never taken for another unit's.
    auto showPort = [this] {
        const QString port = m_monitor.portLabel();
        setWindowTitle(QStringLiteral("График температуры — ") + port);
        m_chart->setTitle(QStringLiteral("Порт: ") + port);
    };
    // Called once by hand for the port in use now; the signal tells only of later changes.
    showPort();
    connect(&session, &Session::portChanged, this, showPort);
    connect(&m_monitor, &TemperatureMonitor::polled, this, &GraphWindow::addSample);
    connect(&m_monitor, &TemperatureMonitor::stopped, this, &GraphWindow::onStopped);
    m_monitor.setInterval(1000);

    auto *controls = new QHBoxLayout;
    controls->addWidget(intervalLabel);
    controls->addWidget(m_interval);
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addStretch();
    controls->addWidget(m_latest);
    controls->addWidget(saveCsvButton);
    controls->addWidget(savePngButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);
    resize(860, 520);
}

// Stopped here, while the labels and buttons still exist: they are deleted later, by the QWidget
// destructor, so a stopped signal sent from this call still finds them.
GraphWindow::~GraphWindow() {
    m_monitor.stop();
}

void GraphWindow::setIntervalSeconds(int seconds) {
    // A value that is not in the box gives -1 and changes nothing. 5 finds index 2, and the box's
    // own signal then sets the monitor to 5000 ms.
    const int index = m_interval->findData(seconds);
    if (index >= 0)
        m_interval->setCurrentIndex(index);
}

void GraphWindow::start() {
    if (m_monitor.running())
        return;
    // The controls are set before the monitor starts. If it stopped at once, onStopped() would run
    // afterwards and have the last word on them.
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    m_interval->setEnabled(false);
    // Time spent stopped is a gap too: without this a straight line would join the last point
    // before the pause to the first one after it.
    m_gap = true;
    m_status->setText(QStringLiteral("Опрос каждые %1 с.").arg(m_interval->currentData().toInt()));
    emit pollingChanged(true);
    m_monitor.start();
}

void GraphWindow::stop() {
    // The buttons are left alone here; onStopped() resets them when the monitor reports the stop.
    m_monitor.stop();
}

// The one place where the controls go back to idle, both for a stop that was asked for and for one
// the monitor made itself, whose reason is then shown.
void GraphWindow::onStopped(TemperatureMonitor::StopCause cause, const QString &reason) {
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    m_interval->setEnabled(true);
    m_status->setText(cause == TemperatureMonitor::StopCause::Asked
                              ? QStringLiteral("Опрос остановлен.")
                              : QStringLiteral("Опрос остановлен: %1").arg(reason));
    emit pollingChanged(false);
}

void GraphWindow::closeEvent(QCloseEvent *event) {
    // A closed window does not go on polling. The points and the history are not cleared here.
    m_monitor.stop();
    QWidget::closeEvent(event);
}

// Adds an empty series to the chart and to the end of the given list, whose last entry is the one
// addSample() extends. The chart owns the series, and the list only points to it.
QLineSeries *GraphWindow::newSegment(QList<QLineSeries *> &segments, const QString &name,
                                     const QColor &color) {
    auto *series = new QLineSeries;
    series->setName(name);
    QPen pen(color);
    pen.setWidthF(1.6);
    series->setPen(pen);
    // The series has to be in the chart before its axes can be attached.
    m_chart->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(m_valueAxis);
    // One legend entry a line, however many stretches it has.
    if (!segments.isEmpty()) {
        for (QLegendMarker *marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
    }
    segments.append(series);
    return series;
}

void GraphWindow::addSample(const TemperatureSample &sample) {
    if (!sample.ok) {
        // A gap in both lines, and why under the chart.
        m_gap = true;
        m_status->setText(
                QStringLiteral("%1 нет данных: %2")
                        .arg(sample.time.toString(QStringLiteral("HH:mm:ss")), sample.reason));
        // Time moves on without readings too: old points still expire and the axis still advances,
        // so the gap is seen growing.
        trimHistory(sample.time);
        followLatest();
        return;
    }
    if (m_gap) {
        // An empty last segment is used as it is, so several failures in a row, or a start before
        // any reading, leave no empty series behind. Checking one line is enough, since both get
        // their points together and are trimmed by the same times.
        if (m_temperature.last()->count() > 0) {
            newSegment(m_temperature, kTemperature, kTemperatureColor);
            newSegment(m_coldJunction, kColdJunction, kColdJunctionColor);
        }
        m_gap = false;
    }
    // QDateTimeAxis takes milliseconds since the epoch. A double holds whole numbers of that size
    // exactly.
    const qreal x = qreal(sample.time.toMSecsSinceEpoch());
    m_temperature.last()->append(x, sample.temperature);
    m_coldJunction.last()->append(x, sample.coldJunction);
    // A reading that comes in after the stop is still drawn, but must not overwrite the message
    // that says polling stopped and why.
    if (m_monitor.running())
        m_status->setText(QStringLiteral("%1 температура %2, ХСП %3 град. С")
                                  .arg(sample.time.toString(QStringLiteral("HH:mm:ss")))
                                  .arg(sample.temperature, 0, 'f', 2)
                                  .arg(sample.coldJunction, 0, 'f', 2));
    trimHistory(sample.time);
    followLatest();
}

// The last hour is kept; older points go, and so do the stretches they
// emptied (the first one stays, for the legend).
void GraphWindow::trimHistory(const QDateTime &now) {
    const qreal oldest = qreal(now.addMSecs(-3600 * 1000).toMSecsSinceEpoch());
    for (QList<QLineSeries *> *segments : {&m_temperature, &m_coldJunction}) {
        while (!segments->isEmpty()) {
            QLineSeries *first = segments->first();
            int drop = 0;
            // Points are appended as they are read, oldest first, so the scan ends at the first
            // one young enough. With now at 12:00:00, a point at 10:59:59 goes and one at 11:00:00
            // stays.
            while (drop < first->count() && first->at(drop).x() < oldest)
                ++drop;
            if (drop > 0)
                first->removePoints(0, drop);
            // A segment that still has points ends the work, as the later ones are younger. The
            // last segment stays even when empty, because addSample() calls last() without a
            // check.
            if (first->count() > 0 || segments->size() == 1)
                break;
            m_chart->removeSeries(first);
            // removeSeries() hands ownership back to the caller, so the series has to be deleted
            // here.
            delete first;
            segments->removeFirst();
            // The deleted segment held the line's only visible legend entry. The next one was made
            // with its entry hidden and now has to show it.
            if (!segments->isEmpty())
                for (QLegendMarker *marker : m_chart->legend()->markers(segments->first()))
                    marker->setVisible(true);
        }
    }
}

void GraphWindow::setFollowing(bool following) {
    m_following = following;
    m_latest->setEnabled(!following);
    if (following) {
        // The reset brings back the axis ranges from before the zooming, so it must come before
        // followLatest(), which sets the current ones.
        m_chart->zoomReset();
        followLatest();
    }
}

void GraphWindow::followLatest() {
    // Once the engineer has moved the view, new readings are added without touching the axes.
    if (!m_following)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // The axis ends 5 s ahead of now, which keeps the newest point off the right edge.
    m_timeAxis->setRange(now.addMSecs(-ViewSpanMs), now.addSecs(5));
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    const qreal from = qreal(now.addMSecs(-ViewSpanMs).toMSecsSinceEpoch());
    for (const QList<QLineSeries *> *segments : {&m_temperature, &m_coldJunction}) {
        for (const QLineSeries *series : *segments) {
            for (const QPointF &p : series->points()) {
                // Only points inside the shown span count, so a peak that has left the view no
                // longer flattens the curve.
                if (p.x() >= from) {
                    low = std::min(low, p.y());
                    high = std::max(high, p.y());
                }
            }
        }
    }
    // The starting values are still crossed only when the span has no point; 0 to 50 then stands
    // in for the data.
    if (low > high) {
        low = 0;
        high = 50;
    }
    // A tenth of the spread is added on both sides, but at least one degree. Values from 20 to 50
    // give a margin of 3 and a range of 17 to 53; a flat line at 20 gives 19 to 21 instead of a
    // range of no height.
    const double margin = std::max(1.0, (high - low) * 0.1);
    m_valueAxis->setRange(std::floor(low - margin), std::ceil(high + margin));
    // May widen the range and change the number of ticks so that the labels fall on round values.
    m_valueAxis->applyNiceNumbers();
}

QString GraphWindow::statusText() const {
    return m_status->text();
}

bool GraphWindow::saveCsv(const QString &path) {
    QString reason;
    // The rows come from the monitor's history, not from the drawn series, so zooming and panning
    // do not change the file.
    if (saveWholeFile(path, TemperatureMonitor::toCsv(m_monitor.history()), &reason))
        return true;
    ShowMessage(QStringLiteral("Не удалось сохранить %1: %2")
                        .arg(QDir::toNativeSeparators(path), reason));
    return false;
}

bool GraphWindow::savePng(const QString &path) {
    // Grabs the view as it is on screen, with its present size, zoom and pan. The format is given,
    // so the file name's ending does not decide it.
    if (m_view->grab().save(path, "PNG"))
        return true;
    ShowMessage(QStringLiteral("Не удалось сохранить %1").arg(QDir::toNativeSeparators(path)));
    return false;
}
