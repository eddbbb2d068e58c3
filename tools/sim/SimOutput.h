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

// What a console clock on the line shows, as --console prints it once a second: the time of the last
// whole frame with a valid time (kept while none comes, as the clock stands still) and the whole frames
// of that second, "12:34:56  frames 6", and "  mixed 10" after it when characters of several clients
// were mixed on the line in that second.
class ConsoleClock
{
public:
    QString secondLine(const QJsonObject& second);

private:
    QString m_shown = QStringLiteral("--:--:--");
};

} // namespace SimOutput
