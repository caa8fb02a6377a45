#pragma once

#include <QTabWidget>
#include <functional>

// A tab widget that asks before the user changes the page and tells after.
// Pages set from code change without asking or telling.
class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget *parent = nullptr);

    // Asked before a change by the user; false refuses it.
    void setChangingHandler(std::function<bool()> handler) { m_changing = std::move(handler); }

    void setActivePage(QWidget *page);

signals:
    // The user changed the page.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool allowChange();

    std::function<bool()> m_changing;
    bool m_settingFromCode = false;
};
