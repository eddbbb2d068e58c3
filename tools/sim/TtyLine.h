#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

// A serial device or a pseudo-terminal that the clock program writes its frames to. Bytes are read as
// soon as the system has them.
class TtyLine : public QObject
{
    Q_OBJECT
public:
    explicit TtyLine(QObject* parent = nullptr);
    ~TtyLine() override;

    // Opens a serial device raw at the given speed, 8 data bits, no parity, 2 stop bits, no flow control.
    bool openSerial(const QString& path, int baud, QString* error);
    // Makes a pseudo-terminal pair, set up like the serial line, and tells the path of the side the
    // program opens. We keep that side open too, so the line stays up while nobody else has it.
    bool openPty(int baud, QString* slavePath, QString* error);
    // Stops or resumes taking bytes off the line; while stopped the line's buffer fills up.
    void setReading(bool on);
    // Writes what the line takes at once; the rest is dropped. Returns the bytes written.
    qint64 writeSome(const QByteArray& bytes);
    void close();

signals:
    void bytesArrived(const QByteArray& bytes);
    void failed(const QString& message);

private:
    void startReading();

    struct Impl;
    std::unique_ptr<Impl> d;
};
