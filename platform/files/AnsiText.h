#pragma once

#include <QByteArray>
#include <QString>

// Text as the settings file and the logs hold it: single bytes in the system's ANSI code page (the one
// Windows is set to; Latin-1 elsewhere). A character the code page lacks becomes "?".
namespace AnsiText {

QByteArray Encode(const QString& text);
QString Decode(const QByteArray& bytes);

} // namespace AnsiText
