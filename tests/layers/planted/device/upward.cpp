#include "main/window.h"

#include <QWidget>

#ifdef Q_OS_WIN
#endif
