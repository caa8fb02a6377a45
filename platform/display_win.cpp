/*
 * Needs neither arguments nor environment, as the answer is fixed.
 */
#include "platform/display.h"

bool windowCanOpen(int, char **) {
    return true;
}
