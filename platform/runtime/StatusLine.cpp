#include "StatusLine.h"

#include <QtGlobal>
#include <cstdio>

namespace StatusLine {
namespace {

QtMessageHandler g_qtHandler = nullptr;

void OnlySeriousQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if ((type == QtCriticalMsg || type == QtFatalMsg) && g_qtHandler)
        g_qtHandler(type, context, message);
}

} // namespace

void Write(const QString& text)
{
    QByteArray line = text.toUtf8();
    // one line per call: line breaks and other control characters inside the text become blanks
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void QuietQtMessages()
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        return;
    g_qtHandler = qInstallMessageHandler(OnlySeriousQtMessages);
}

} // namespace StatusLine
