/*
 * Registers the substitute face before building a font whose size is in pixels.
 */
#include "widgets/formfont.h"

QFont formFont(int pixelSize) {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixelSize);
    return font;
}
