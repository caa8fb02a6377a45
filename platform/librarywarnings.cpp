/*
 * Routes Qt warnings through a thread-local pointer to the innermost live scope's list; other
 * messages go to the handler installed before. Scopes nest, so they must end in reverse order, on
 * their own thread.
 */
#include "platform/librarywarnings.h"

#include <QtGlobal>

#include <mutex>

namespace {

QtMessageHandler previousHandler = nullptr;
thread_local QStringList *kept = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (kept && type == QtWarningMsg) {
        kept->append(text);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

LibraryWarnings::LibraryWarnings() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(handler); });
    m_outer = kept;
    kept = &m_taken;
}

LibraryWarnings::~LibraryWarnings() {
    kept = m_outer;
}
