/*
 * Runs a search over the candidate ports and lists the results as they come in. The search starts
 * when the dialog is first shown; each probe result becomes a list row, and a row that stands for
 * a transducer carries an index into the list of answered ports. Choosing such a row stores its
 * port and accepts the dialog, so the caller reads the choice afterwards. Cancelling takes two
 * steps while the search runs: one to stop it, one to close.
 */
#include "tools/finddialog.h"

#include "catalogue/catalogue.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kDash = QStringLiteral(" — ");
}

FindDialog::FindDialog(const QList<PortCandidate> &candidates, const PortSettings &lineSettings,
                       QWidget *parent)
    : QDialog(parent), m_candidates(candidates), m_progress(new QProgressBar(this)),
      m_status(new QLabel(this)), m_list(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Поиск прибора"));
    m_finder.setLineSettings(lineSettings);
    // A range of 0 to 0 would turn the bar into an endless busy indicator, so an empty candidate
    // list still gets a maximum of 1.
    m_progress->setRange(0, qMax(1, int(candidates.size())));
    m_progress->setValue(0);
    m_progress->setAccessibleName(QStringLiteral("Опрошено портов"));
    m_list->setObjectName(QStringLiteral("Found"));
    // The reason a port cannot be opened is read whole, not cut off.
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(QStringLiteral("Найденные порты"));
    m_status->setText(QStringLiteral("Опрашиваются порты: %1").arg(candidates.size()));

    auto *buttons = new QDialogButtonBox(this);
    m_choose = buttons->addButton(QStringLiteral("Выбрать"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    m_choose->setObjectName(QStringLiteral("Choose"));
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_choose->setToolTip(QStringLiteral("Сделать порт выбранного прибора портом окна"));
    m_cancel->setToolTip(QStringLiteral("Закрыть, не меняя порта"));
    m_choose->setEnabled(false);
    m_choose->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, &FindDialog::choose);
    connect(m_cancel, &QPushButton::clicked, this, &FindDialog::reject);
    // The row is -1 when nothing is current. Rows for ports without a usable answer carry -1 in
    // UserRole, so they can be highlighted but not chosen.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_choose->setEnabled(row >= 0 && m_list->item(row)->data(Qt::UserRole).toInt() >= 0);
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_choose->isEnabled())
            choose();
    });

    connect(&m_finder, &TransducerFinder::progress, this, [this](int done, int total) {
        m_progress->setMaximum(qMax(1, total));
        m_progress->setValue(done);
    });
    connect(&m_finder, &TransducerFinder::probed, this, &FindDialog::addResult);
    // Comes for a finished and for a cancelled search. From here on the second button closes the
    // dialog, and its text changes to say so.
    connect(&m_finder, &TransducerFinder::finished, this, [this](bool cancelled) {
        m_status->setText(QStringLiteral("%1: портов %2, найдено приборов: %3")
                                  .arg(cancelled ? QStringLiteral("Поиск прерван")
                                                 : QStringLiteral("Поиск окончен"))
                                  .arg(m_candidates.size())
                                  .arg(m_found));
        m_cancel->setText(QStringLiteral("Закрыть"));
    });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(640, 340);
}

void FindDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        // Started from the event loop, so the dialog can come up before the first port is asked.
        // The flag keeps a later show from searching again.
        QTimer::singleShot(0, this, [this] { m_finder.start(m_candidates); });
    }
}

void FindDialog::reject() {
    // The first "Отмена" stops the search and keeps what was found.
    if (m_finder.running()) {
        m_finder.cancel();
        return;
    }
    // Reached once no search is running. Esc and the window's close button come through reject()
    // too, so they follow the same two steps.
    QDialog::reject();
}

void FindDialog::addResult(const ProbeResult &result) {
    QString text = result.port.name + kDash + result.port.device + kDash;
    int answered = -1;
    switch (result.outcome) {
    case ProbeResult::Outcome::Answered: {
        const TablDat &range = TablDatTable.at(size_t(result.rangeCode));
        text += SpravkaTable.at(size_t(range.typeIndex)).name + QLatin1Char(' ') +
                range.rangeText.trimmed();
        // The index is taken before the append, so it is the position the port is about to get: 0
        // for the first, 1 for the second.
        answered = int(m_answered.size());
        m_answered.append(result.port);
        ++m_found;
        break;
    }
    case ProbeResult::Outcome::NotUnderstood:
        text += QStringLiteral("отвечает не как Вилан-8: ") + result.reason;
        break;
    case ProbeResult::Outcome::Unavailable:
        text += QStringLiteral("не открывается:\n") + result.reason;
        break;
    // A silent port gets no row; it shows only in the progress and in the number of ports.
    case ProbeResult::Outcome::Silent:
        return;
    }
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, answered);
    if (answered < 0)
        item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    // Transducers first, then the ports that could not be asked.
    if (answered >= 0)
        m_list->insertItem(m_found - 1, item);
    else
        m_list->addItem(item);
    // Only the first transducer is selected by itself, so later finds do not move the engineer's
    // selection.
    if (answered == 0)
        m_list->setCurrentItem(item);
}

void FindDialog::choose() {
    const QListWidgetItem *item = m_list->currentItem();
    const int answered = item ? item->data(Qt::UserRole).toInt() : -1;
    if (answered < 0)
        return;
    // The port is stored before accept(), because the caller may read chosen() as soon as the
    // dialog closes.
    m_chosen = m_answered.at(answered);
    m_finder.cancel();
    accept();
}
