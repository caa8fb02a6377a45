#include "platform/clock.h"

#include <windows.h>

#if defined(_WIN32)
#endif
