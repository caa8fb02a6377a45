/*
 * Steps an integer by two buttons or by the Up and Down keys of a linked edit. Each change passes
 * through setPosition, which clamps it and writes it to the edit. Text typed there is not read
 * back: the next step counts from m_position and overwrites it.
 */
#include "widgets/updown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

UpDownControl::UpDownControl(QWidget *parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        // A click leaves the focus in the edit, so its arrow keys go on working.
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setObjectName(QStringLiteral("up"));
    m_down->setObjectName(QStringLiteral("down"));
    connect(m_up, &QToolButton::clicked, this, &UpDownControl::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDownControl::stepDown);
}

void UpDownControl::setMinimum(int value) {
    m_minimum = value;
    setPosition(m_position);
}

void UpDownControl::setMaximum(int value) {
    m_maximum = value;
    // Clamps again under the new limit: position 50 becomes 20 when the maximum drops to 20.
    setPosition(m_position);
}

void UpDownControl::setPosition(int value) {
    // qBound needs its lower limit not above the upper. With minimum 200 and maximum still 100,
    // the range is 200..200.
    m_position = qBound(m_minimum, value, qMax(m_minimum, m_maximum));
    showPosition();
}

void UpDownControl::setAssociate(QLineEdit *edit) {
    if (m_associate)
        m_associate->removeEventFilter(this);
    m_associate = edit;
    if (m_associate)
        m_associate->installEventFilter(this);
    showPosition();
}

bool UpDownControl::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_associate && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up) {
            stepUp();
            // The key is consumed, so the edit does not handle it too.
            return true;
        }
        if (key == Qt::Key_Down) {
            stepDown();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDownControl::resizeEvent(QResizeEvent *) {
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    // Takes the odd pixel: height 21 splits into 10 and 11.
    m_down->setGeometry(0, half, width(), height() - half);
}

void UpDownControl::showPosition() {
    if (m_associate)
        m_associate->setText(QString::number(m_position));
}
