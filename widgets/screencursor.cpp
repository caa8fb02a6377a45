#include "widgets/screencursor.h"

#include <QCursor>
#include <QGuiApplication>

// Qt's override cursor is a stack; this keeps at most one entry on it so a
// set to default always brings the normal cursor back.
namespace ScreenCursor {

void setHourglass() {
    if (!QGuiApplication::overrideCursor())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void setDefault() {
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

bool isHourglass() {
    return QGuiApplication::overrideCursor() != nullptr;
}

} // namespace ScreenCursor
