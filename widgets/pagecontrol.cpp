#include "widgets/pagecontrol.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>

PageControl::PageControl(QWidget *parent) : QTabWidget(parent) {
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::currentChanged, this, [this] {
        if (!m_settingFromCode)
            emit changed();
    });
}

void PageControl::setActivePage(QWidget *page) {
    m_settingFromCode = true;
    setCurrentWidget(page);
    m_settingFromCode = false;
}

bool PageControl::allowChange() {
    return !m_changing || m_changing();
}

// Every way the user can switch pages passes here first: a click on a tab,
// the keys on the focused tab bar and the wheel over it.
bool PageControl::eventFilter(QObject *watched, QEvent *event) {
    if (watched == tabBar()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const int tab = tabBar()->tabAt(mouse->position().toPoint());
            if (tab >= 0 && tab != currentIndex() && !allowChange())
                return true;
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                               key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End;
            if (moves && !allowChange())
                return true;
            break;
        }
        case QEvent::Wheel:
            return true; // a page change by wheel would bypass the question
        default:
            break;
        }
    }
    return QTabWidget::eventFilter(watched, event);
}

void PageControl::keyPressEvent(QKeyEvent *event) {
    // Ctrl+Tab and Ctrl+PgUp/PgDown switch pages.
    if ((event->modifiers() & Qt::ControlModifier) &&
        (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
         event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) &&
        !allowChange()) {
        event->accept();
        return;
    }
    QTabWidget::keyPressEvent(event);
}
