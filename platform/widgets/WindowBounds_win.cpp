#include "WindowBounds.h"

namespace WindowBoundsPlatform {

// Windows knows a window's frame from its style as soon as the window exists, and every change to it
// comes as a move or resize: the widget events are enough.
QObject* Watch(TWindowBounds*, QWidget*)
{
    return nullptr;
}

} // namespace WindowBoundsPlatform
