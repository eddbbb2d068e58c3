#include "ConsoleOutput.h"

#include <cstdio>

#include <windows.h>

namespace ConsoleOutput {

void Write(Stream stream, const QString& text)
{
    std::FILE* file = stream == Stream::Output ? stdout : stderr;
    // whatever the C runtime still holds goes first, so the order stays
    std::fflush(file);
    const HANDLE handle = ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        // a console: its own wide call, which shows every character its font has
        const auto* chars = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = static_cast<DWORD>(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, chars, left, &written, nullptr) || written == 0)
                break;
            chars += written;
            left -= written;
        }
        return;
    }
    // a file or a pipe: UTF-8, through the C runtime's text mode (CR LF line ends, as before)
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

} // namespace ConsoleOutput
