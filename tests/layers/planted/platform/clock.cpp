// The shared source of a concern may not call the system either.
#include "platform/clock.h"

#include <windows.h>
