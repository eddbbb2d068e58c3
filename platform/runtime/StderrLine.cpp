#include "StderrLine.h"

#include <QtGlobal>
#include <cstdio>

namespace StderrLine {

void Write(const QString& text)
{
    QByteArray line = text.toUtf8();
    // one line per call: line breaks and other control characters inside the text become blanks
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace StderrLine
