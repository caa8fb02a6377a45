#include "main/window.h"

#include <QWidget>
