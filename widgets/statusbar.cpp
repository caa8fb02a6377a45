/*
 * A row of sunken labels placed by hand, without a layout. setPanels replaces all labels and
 * stores their widths; layoutPanels positions them then and on each resize. Reading or writing an
 * index that has no panel does nothing harmful: the text is empty or the call is ignored.
 */
#include "widgets/statusbar.h"

#include <QLabel>

StatusPanelBar::StatusPanelBar(QWidget *parent) : QWidget(parent) {}

void StatusPanelBar::setPanels(const QList<int> &widths, const QStringList &texts) {
    qDeleteAll(m_panels);
    m_panels.clear();
    m_widths = widths;
    for (int i = 0; i < widths.size(); ++i) {
        auto *panel = new QLabel(texts.value(i), this);
        panel->setObjectName(QStringLiteral("panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        // A child added to an already visible parent stays hidden until shown.
        panel->show();
        m_panels.append(panel);
    }
    layoutPanels();
}

QString StatusPanelBar::panelText(int index) const {
    const QLabel *panel = m_panels.value(index, nullptr);
    return panel ? panel->text() : QString();
}

void StatusPanelBar::setPanelText(int index, const QString &text) {
    if (QLabel *panel = m_panels.value(index, nullptr)) {
        panel->setText(text);
        // Drops the full text an earlier elided call may have left.
        panel->setToolTip(QString());
    }
}

void StatusPanelBar::setPanelTextElided(int index, const QString &text) {
    QLabel *panel = m_panels.value(index, nullptr);
    if (!panel)
        return;
    const int room = panel->contentsRect().width() - 2 * panel->indent();
    const QString shown = panel->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
    panel->setText(shown);
    panel->setToolTip(shown == text ? QString() : text);
}

void StatusPanelBar::resizeEvent(QResizeEvent *) {
    layoutPanels();
}

void StatusPanelBar::layoutPanels() {
    int x = 0;
    for (int i = 0; i < m_panels.size(); ++i) {
        const bool last = i == m_panels.size() - 1;
        // The last panel ignores its stored width and takes the rest: widths 100 and 50 in a
        // 300-pixel bar give labels 98 and 198 wide.
        const int w = last ? qMax(0, width() - x) : m_widths.at(i);
        m_panels.at(i)->setGeometry(x, 2, w - 2, height() - 2);
        x += w;
    }
}
