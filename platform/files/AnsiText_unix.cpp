/*
 * Converts by Latin-1, where byte 0xE9 and U+00E9 match.
 */
#include "AnsiText.h"

namespace AnsiText {

QByteArray Encode(const QString& text)
{
    return text.toLatin1();
}

QString Decode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace AnsiText
