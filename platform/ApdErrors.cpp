/*
 * Turns an error code into its decimal digits, so 5 gives "5".
 */
#include "ApdErrors.h"

QString ApdErrorText(int code)
{
    return QString::number(code); // TODO(link)
}
