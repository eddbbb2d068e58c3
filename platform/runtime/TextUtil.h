#pragma once

#include <QString>

// Removes leading and trailing characters of code 32 and below (blanks and control characters), as
// the settings and version texts are trimmed.
inline QString TrimControl(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}
