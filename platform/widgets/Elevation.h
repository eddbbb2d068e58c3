#pragma once

#include <QString>

class QWidget;

// A program run with administrator rights after the user agrees (Windows' elevation prompt), for one
// change that the window itself, unelevated, may not make.
namespace Elevation {

// Whether this system asks for such rights this way (Windows); elsewhere none is asked for.
bool Available();

// Runs program with its command line's parameters (each argument quoted as Windows splits them),
// elevated, and waits for it while the window goes on painting. Answers its exit code, or -1 with why
// when it did not run (the user declined, or no such prompt here).
int Run(QWidget* owner, const QString& program, const QString& parameters, QString* why);

} // namespace Elevation
