#include "StderrLine.h"

#include "ConsoleOutput.h"

namespace StderrLine {

void Write(const QString& text)
{
    QString line = text;
    // one line per call: line breaks and other control characters inside the text become blanks
    for (QChar& c : line) {
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    }
    line += QLatin1Char('\n');
    ConsoleOutput::Write(ConsoleOutput::Stream::Error, line);
}

} // namespace StderrLine
