// The pair may: never reported.
#include "platform/clock.h"

#include <sys/time.h>
#include <unistd.h>

#ifdef Q_OS_UNIX
#endif
