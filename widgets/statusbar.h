#pragma once

#include <QList>
#include <QWidget>

class QLabel;

// A status bar of sunken text panels; the last panel takes the rest of the width.
class StatusPanelBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusPanelBar(QWidget *parent = nullptr);

    // Replaces the panels: one per width, with the given initial texts.
    void setPanels(const QList<int> &widths, const QStringList &texts);
    QString panelText(int index) const;
    void setPanelText(int index, const QString &text);
    // A text that may be longer than its panel: its middle left out then,
    // the whole of it in the panel's tip.
    void setPanelTextElided(int index, const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanels();

    QList<int> m_widths;
    QList<QLabel *> m_panels;
};
