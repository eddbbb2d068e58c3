#pragma once

#include <QString>

// The link component's text for an error code: its own table (Winsock numbering, 9000 and up for its
// socket codes), else the system's message for the code, cleaned to one line, else empty.
QString ApdErrorText(int code);
