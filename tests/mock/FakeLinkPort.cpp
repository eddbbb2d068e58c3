#include "FakeLinkPort.h"
