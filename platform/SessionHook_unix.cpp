#include "SessionHook.h"

namespace SessionHook {

void Install(QObject*, Hook)
{
    // TODO(session)
}

} // namespace SessionHook
