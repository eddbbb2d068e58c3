// The journal keeps the service's standard error: no second log.
#include "ServiceEventLog.h"

namespace ServiceEventLog {

void Open() {}

void Write(Event, const QString&) {}

void Close() {}

} // namespace ServiceEventLog
