#pragma once

#include <QJsonObject>
#include <QString>

// How the simulator's events reach a person or a script.
namespace SimOutput {

// One compact JSON object per line.
QString jsonLine(const QJsonObject& e);
// One readable line per event, as --headless prints it and the window lists it.
QString textLine(const QJsonObject& e);
// Writes one line to standard output and flushes at once, so a reader sees it as it happens.
void printLine(const QString& line);

} // namespace SimOutput
