/*
 * Builds radio buttons from a list of strings and keeps one selected index over them. A click
 * arrives as the button's id in the group, which equals its list position, is stored and then
 * announced by clicked(); setItemIndex moves the selection without that signal. Each toggle
 * recomputes the tab stop, and new items, columns or size lay the buttons out again.
 */
#include "widgets/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QResizeEvent>

RadioGroup::RadioGroup(QWidget *parent) : QGroupBox(parent), m_group(new QButtonGroup(this)) {
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        m_itemIndex = id;
        emit clicked();
    });
}

void RadioGroup::setItems(const QStringList &items) {
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items.at(i), this);
        // The group's own name is read here, so it has to be set before the items: "mode" gives
        // "mode_item0".
        button->setObjectName(QStringLiteral("%1_item%2").arg(objectName()).arg(i));
        m_group->addButton(button, i);
        m_buttons.append(button);
        connect(button, &QRadioButton::toggled, this, &RadioGroup::updateTabStop);
        // A child created after its parent was shown stays hidden until shown itself.
        button->show();
    }
    // The selection survives a change of items, clamped to the new list: index 4 with three items
    // becomes 2.
    const int keep = m_itemIndex;
    m_itemIndex = -1;
    setItemIndex(keep);
    updateTabStop();
    layoutButtons();
}

void RadioGroup::setColumns(int columns) {
    // At least 1, since layoutButtons divides by it.
    m_columns = qMax(1, columns);
    layoutButtons();
}

void RadioGroup::setItemIndex(int index) {
    if (m_buttons.isEmpty()) {
        // With no buttons yet the index is only remembered; setItems applies it later.
        m_itemIndex = index;
        return;
    }
    index = qMin(index, int(m_buttons.size()) - 1);
    if (index < 0) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the loop.
        m_group->setExclusive(false);
        for (QRadioButton *b : std::as_const(m_buttons))
            b->setChecked(false);
        m_group->setExclusive(true);
        m_itemIndex = -1;
        updateTabStop();
        return;
    }
    m_buttons.at(index)->setChecked(true);
    m_itemIndex = index;
}

// The group is one stop of the tab chain, its selected item (the first when
// none is); the arrow keys move within it.
void RadioGroup::updateTabStop() {
    QRadioButton *stop = nullptr;
    for (QRadioButton *b : std::as_const(m_buttons)) {
        if (b->isChecked())
            stop = b;
    }
    if (!stop && !m_buttons.isEmpty())
        stop = m_buttons.first();
    for (QRadioButton *b : std::as_const(m_buttons))
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

QList<QWidget *> RadioGroup::tabStops() const {
    QList<QWidget *> stops;
    for (QRadioButton *b : m_buttons)
        stops.append(b);
    return stops;
}

QRadioButton *RadioGroup::button(int index) const {
    return m_buttons.value(index, nullptr);
}

void RadioGroup::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    layoutButtons();
}

// Items fill the columns top to bottom, the rows sharing the height below the
// caption evenly, as a classic radio group does.
void RadioGroup::layoutButtons() {
    if (m_buttons.isEmpty())
        return;
    // Rounded up: 5 items in 2 columns give 3 rows, so item 3 starts the second column.
    const int rows = (int(m_buttons.size()) + m_columns - 1) / m_columns;
    const int top = fontMetrics().height() + 2;
    const int left = 8;
    const int innerWidth = width() - 2 * left;
    const int innerHeight = height() - top - 4;
    const int columnWidth = innerWidth / m_columns;
    const int rowHeight = innerHeight / rows;
    // A button taller than its text needs is capped, then centred in its row.
    const int buttonHeight = qMin(rowHeight, fontMetrics().height() + 6);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int column = i / rows;
        const int row = i % rows;
        m_buttons.at(i)->setGeometry(left + column * columnWidth,
                                     top + row * rowHeight + (rowHeight - buttonHeight) / 2,
                                     columnWidth, buttonHeight);
    }
}
