/*
 * Gives a window its font and a helper object that watches its events. The helper is the window's
 * child, so it is deleted with it, and its filter lets each event through. The session is held by
 * reference and must outlive the window; the name is the key of the kept geometry, so windows
 * sharing one would share a place.
 */
#include "widgets/toolwindow.h"

#include "session/session.h"
#include "widgets/formfont.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

// Restores the window's place when it is first shown and keeps it each time
// the window is hidden or closed.
class Placement : public QObject {
public:
    Placement(QWidget *window, QWidget *over, Session &session, const QString &name)
        : QObject(window), m_window(window), m_over(over), m_session(session), m_name(name) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_window)
            return false;
        // Only the first show places the window; later ones leave it where it is.
        if (event->type() == QEvent::Show && !m_placed) {
            m_placed = true;
            restore();
        } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
            m_session.rememberWindowGeometry(m_name, m_window->geometry());
        }
        return false;
    }

private:
    void restore() {
        if (const auto kept = m_session.windowGeometry(m_name); kept && placeIsOnAScreen(*kept)) {
            m_window->setGeometry(*kept);
            return;
        }
        if (m_over) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(m_over->frameGeometry().center());
            m_window->move(frame.topLeft());
        }
    }

    QWidget *m_window;
    // Becomes null if that window is destroyed first, and centring is then skipped.
    QPointer<QWidget> m_over;
    Session &m_session;
    QString m_name;
    bool m_placed = false;
};

} // namespace

bool placeIsOnAScreen(const QRect &geometry) {
    // At most 100 by 20 pixels at the top left corner. With one screen starting at x = 0, a wide
    // window at x = -50 passes, one at x = -150 does not.
    const QRect titleStrip(geometry.topLeft(), QSize(qMin(geometry.width(), 100), 20));
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(titleStrip))
            return true;
    }
    return false;
}

void prepareToolWindow(QWidget *window, QWidget *over, Session &session, const QString &name) {
    window->setFont(formFont());
    new Placement(window, over, session, name);
}
