#pragma once

#include <QFont>

// The form's font: the classic 11-pixel "MS Sans Serif", or where that face
// is missing Liberation Sans, whose metrics are close and which has Cyrillic
// letters. Every window of the program uses it; headings pass their size.
QFont formFont(int pixelSize = 11);
