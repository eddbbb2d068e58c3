// On X11 and Wayland the window manager decides whether a window that asks may come to the front.
#include "InstanceLock.h"

namespace InstancePlatform {

void AllowForeground(qint64) {}

} // namespace InstancePlatform
