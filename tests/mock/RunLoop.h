#pragma once

#include <QCoreApplication>
#include <QTimer>

// Runs the application's event loop as the programs do; a loop still running after the bound ends with 99.
inline int RunLoop()
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(30000);
    return QCoreApplication::exec();
}
