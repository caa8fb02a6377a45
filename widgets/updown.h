#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// Up/down arrows bound to an edit that shows the position. No wrap-around;
// the arrow keys change it too while the edit has the focus.
class UpDownControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
public:
    explicit UpDownControl(QWidget *parent = nullptr);

    int minimum() const { return m_minimum; }
    void setMinimum(int value);
    int maximum() const { return m_maximum; }
    void setMaximum(int value);

    int position() const { return m_position; }
    // Clamped to minimum..maximum.
    void setPosition(int value);

    void setAssociate(QLineEdit *edit);

    void stepUp() { setPosition(m_position + 1); }
    void stepDown() { setPosition(m_position - 1); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPosition();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
    QLineEdit *m_associate = nullptr;
    QToolButton *m_up;
    QToolButton *m_down;
};
