#pragma once

#include "device/finder.h"

#include <QDialog>
#include <optional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// Asks every port for the transducer, with a progress bar and a cancel
// button, and lists what answered and what could not be opened.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(const QList<PortCandidate> &candidates, const PortSettings &lineSettings,
               QWidget *parent = nullptr);

    // The port chosen, once the dialog was accepted.
    std::optional<PortCandidate> chosen() const { return m_chosen; }

    QListWidget *list() const { return m_list; }
    bool searching() const { return m_finder.running(); }

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void addResult(const ProbeResult &result);
    void choose();

    QList<PortCandidate> m_candidates;
    TransducerFinder m_finder;
    QProgressBar *m_progress;
    QLabel *m_status;
    QListWidget *m_list;
    QPushButton *m_choose;
    QPushButton *m_cancel;
    QList<PortCandidate> m_answered; // by list row, for the answered ones
    std::optional<PortCandidate> m_chosen;
    bool m_started = false;
    int m_found = 0;
};
