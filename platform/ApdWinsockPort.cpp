/*
 * A port that reports itself closed whatever is asked of it; opening, sending and flushing have no
 * effect.
 */
#include "ApdWinsockPort.h"

TApdWinsockPort::TApdWinsockPort(QObject* parent) : LinkPort(parent) {}
TApdWinsockPort::~TApdWinsockPort() = default;

bool TApdWinsockPort::Open() const
{
    return false; // TODO(link)
}

void TApdWinsockPort::SetOpen(bool) {}
void TApdWinsockPort::PutChar(char) {}
void TApdWinsockPort::FlushOutBuffer() {}
