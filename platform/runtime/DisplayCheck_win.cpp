#include "DisplayCheck.h"

#include <windows.h>

bool StandardOutputAvailable()
{
    // Qt asks for STARTF_USESTDHANDLES, which a console's own handles and Wine's do not set
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}
