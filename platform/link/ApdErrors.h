#pragma once

#include <QString>

// The link component's text for an error code: its own table (Winsock numbering, 9000 and up for its
// socket codes), else the system's message for the code, cleaned to one line, else empty. The code is
// taken as a 16-bit signed number and looked up by its absolute value.
QString ApdErrorText(int code);

// A system message made fit for a caption or a log line: at most 255 characters, every control
// character a blank, runs of blanks reduced to one.
QString ApdCleanText(const QString& text);

// The component's own socket codes.
enum : int
{
    ecInvalidPort = 9005,   // "Specified port is not valid"
    ecCannotResolve = 9007, // "Cannot resolve destination address"
    wsaDestAddrRequired = 10039,
    wsaNetDown = 10050,
    wsaNetUnreach = 10051,
    wsaNetReset = 10052,
    wsaConnAborted = 10053,
    wsaConnReset = 10054,
    wsaNoBufs = 10055,
    wsaTimedOut = 10060,
    wsaConnRefused = 10061,
    wsaHostDown = 10064,
    wsaHostUnreach = 10065,
};
