/*
 * Converts between UTF-16 and the system's ANSI code page, calling Windows twice each way: once to
 * measure, once to fill a buffer of that size.
 */
#include "AnsiText.h"

#include <windows.h>

namespace AnsiText {

QByteArray Encode(const QString& text)
{
    // Windows treats a length of 0 as an error, so empty text is answered here.
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = int(text.size());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
    QByteArray bytes(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, size, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

QString Decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = int(bytes.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, nullptr, 0);
    QString text(n, Qt::Uninitialized);
    ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, reinterpret_cast<wchar_t*>(text.data()), n);
    return text;
}

} // namespace AnsiText
