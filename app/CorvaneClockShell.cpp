// The Help menu: About box and web page.
#include "CorvaneClockUnit.h"

QString TCorvaneClockForm::AboutText() const
{
    return QString(); // TODO(shell)
}

void TCorvaneClockForm::About1Click(QObject*)
{
    // TODO(shell)
}

void TCorvaneClockForm::WebSite1Click(QObject*)
{
    // TODO(shell)
}
