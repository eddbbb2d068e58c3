#pragma once

#include <QString>
#include <QStringList>

// What the simulator was asked to do on its command line.
struct SimOptions
{
    enum class Source
    {
        Tcp,
        Serial,
        Pty
    };
    enum class Output
    {
        Window,
        Text,
        Console,
        Json
    };

    Source source = Source::Tcp;
    Output output = Output::Window;
    QString listen = QStringLiteral("127.0.0.1");
    int port = 3001; // 2001 with --telnet
    bool telnet = false;
    QString serialPath;
    int baud = 9600;
    double closeAfterS = 0; // 0: never
    bool refuse = false;
    bool noRead = false;
    int maxConnections = 1; // clients on the line at once
    bool kickOld = true;    // a new client replaces the one on the line instead of being refused
    int floodBytesPerSecond = 0;
    double durationS = 0; // 0: until stopped
};

enum class ParseOutcome
{
    Run,
    Help,
    Version,
    Error
};

// Reads the arguments (program name first). windowPossible says whether a display is there to draw on.
ParseOutcome parseSimOptions(const QStringList& arguments, bool windowPossible, SimOptions& options,
                             QString* message);
