#pragma once

#include <QString>

// Every text the programs write to standard output and standard error goes through here, so that it
// reads right wherever it lands. On Windows a console gets it through the wide console calls (any
// character, whatever the console's code page); a file or pipe gets UTF-8, the same bytes as on Linux:
// lossless for any folder name, where the console's OEM code page would drop what it cannot hold. On
// Linux it is UTF-8 throughout.
namespace ConsoleOutput {

enum class Stream
{
    Output, // standard output
    Error,  // standard error
};

// Writes the text as it is (line ends included) and flushes it.
void Write(Stream stream, const QString& text);

} // namespace ConsoleOutput
