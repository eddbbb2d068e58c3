// Loading and saving the settings file.
#include "CorvaneClockUnit.h"

void TCorvaneClockForm::LoadSettings()
{
    // TODO(settings): read corvaneclock.ini
}

void TCorvaneClockForm::Save1Click(QObject*)
{
    // TODO(settings): write corvaneclock.ini
    PortSetup();
}
