#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A captioned group of radio buttons laid out in columns, with one selected
// item index. clicked() is emitted when the user selects an item.
class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int columns READ columns WRITE setColumns)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
public:
    explicit RadioGroup(QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    void setItems(const QStringList &items);

    int columns() const { return m_columns; }
    void setColumns(int columns);

    // -1 when no item is selected.
    int itemIndex() const { return m_itemIndex; }
    // An index past the last item selects the last one; below 0 selects none.
    void setItemIndex(int index);

    QRadioButton *button(int index) const;
    // The items in tab order; only the selected one takes focus from Tab.
    QList<QWidget *> tabStops() const;

signals:
    void clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutButtons();
    void updateTabStop();

    QStringList m_items;
    int m_columns = 1;
    int m_itemIndex = -1;
    QButtonGroup *m_group;
    QList<QRadioButton *> m_buttons;
};
