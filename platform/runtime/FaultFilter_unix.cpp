// A fault on Linux (SIGSEGV, SIGBUS) stays the signal it is: the shell and the service manager see the
// process killed by it, and nothing that could write a log line is safe inside its handler.
#include "FatalExit.h"

namespace Fatal {

void InstallFaultFilter(Recorder) {}

} // namespace Fatal
