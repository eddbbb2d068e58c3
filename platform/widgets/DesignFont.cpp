/*
 * Builds the font from a family name and a pixel height, first registering similar families to
 * fall back on when that face is not installed.
 */
#include "DesignFont.h"

#include <QStringList>

QFont DesignSansSerif(int pixels)
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}
