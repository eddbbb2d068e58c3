/*
 * Drives the line through QSerialPort, which does its own buffering and reports through signals;
 * pseudo-terminals are refused. openSerial() replaces the previous port, and its readyRead and
 * errorOccurred signals are passed on as bytesArrived() and failed(). A null port means closed,
 * and then setReading() does nothing and writeSome() returns 0.
 */
#include "TtyLine.h"

#include "EventGuard.h"

#include <QSerialPort>

struct TtyLine::Impl
{
    QSerialPort* port = nullptr;
};

TtyLine::TtyLine(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

TtyLine::~TtyLine()
{
    close();
}

bool TtyLine::openSerial(const QString& path, int baud, QString* error)
{
    close();
    d->port = new QSerialPort(path, this);
    d->port->setBaudRate(baud);
    d->port->setDataBits(QSerialPort::Data8);
    d->port->setParity(QSerialPort::NoParity);
    d->port->setStopBits(QSerialPort::TwoStop);
    d->port->setFlowControl(QSerialPort::NoFlowControl);
    if (!d->port->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("%1: %2").arg(path, d->port->errorString());
        close();
        return false;
    }
    // Bound after open() has succeeded, so a failed open is reported through error alone and not
    // through failed() as well.
    Guard::Bind(d->port, &QSerialPort::readyRead, this, [this] { emit bytesArrived(d->port->readAll()); });
    Guard::Bind(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError)
            emit failed(d->port->errorString());
    });
    return true;
}

bool TtyLine::openPty(int, QString*, QString* error)
{
    *error = QStringLiteral("--pty is not supported on this platform");
    return false;
}

void TtyLine::setReading(bool on)
{
    // QSerialPort keeps reading into its own buffer; a small one makes the line back up instead.
    if (d->port)
        d->port->setReadBufferSize(on ? 0 : 1);
}

qint64 TtyLine::writeSome(const QByteArray& bytes)
{
    // write() queues without limit, so this check bounds the backlog: with 4096 bytes pending a
    // write is still queued whole, with 4097 it is dropped whole.
    if (!d->port || d->port->bytesToWrite() > 4096)
        return 0;
    return d->port->write(bytes);
}

void TtyLine::close()
{
    // Deleting the port also closes it and takes it off this object's list of children.
    delete d->port;
    d->port = nullptr;
}
