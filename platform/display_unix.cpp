/*
 * Looks for a platform option among the arguments, then for a display or platform variable; one
 * set but empty counts as not set.
 */
#include "platform/display.h"

#include <QtGlobal>

#include <cstring>

bool windowCanOpen(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
