#include "ApdWinsockPort.h"
#include "Failure.h"
#include "LinkTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

// The serial side of the link component against a real pseudo-terminal, and the serial port probe.
class TestSerialPort : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> pty;
    std::unique_ptr<PortsFolder> ports;

    // Runs f as an unprivileged user in a child process (the test may run as root, for whom no device is
    // ever busy or closed); returns what f returned.
    static QString AsUnprivileged(const std::function<QString()>& f)
    {
        if (::geteuid() != 0)
            return f();
        int fds[2];
        if (::pipe(fds) != 0)
            return QStringLiteral("<pipe failed>");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            QByteArray result = "<setuid failed>";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                result = f().toUtf8();
            (void)!::write(fds[1], result.constData(), size_t(result.size()));
            ::_exit(0);
        }
        ::close(fds[1]);
        QByteArray result;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            result.append(buf, n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return QString::fromUtf8(result);
    }

    void OpenOn(TApdWinsockPort& port, int n)
    {
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(n);
        port.SetOpen(true);
    }

private slots:
    void init()
    {
        pty = std::make_unique<Pty>();
        QVERIFY(pty->IsValid());
        ports = std::make_unique<PortsFolder>();
        QVERIFY(ports->Map(3, pty->SlavePath()));
    }
    void cleanup()
    {
        ports.reset();
        pty.reset();
    }

    void deviceNames()
    {
        QCOMPARE(SerialDevices::DeviceName(3), pty->SlavePath());
        QCOMPARE(SerialDevices::DeviceName(4), QStringLiteral("/dev/ttyS3"));
        SerialDevices::SetPortsDirectory(QString());
        QCOMPARE(SerialDevices::DeviceName(3), QStringLiteral("/dev/ttyS2"));
        QCOMPARE(SerialDevices::DeviceName(1), QStringLiteral("/dev/ttyS0"));
    }

    void charactersArriveAsWrittenOn8N2_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("speed");
        QTest::newRow("default speed") << 0 << int(B9600);
        QTest::newRow("75") << 75 << int(B75);
        QTest::newRow("1200") << 1200 << int(B1200);
    }
    void charactersArriveAsWrittenOn8N2()
    {
        QFETCH(int, baud);
        QFETCH(int, speed);
        TApdWinsockPort port;
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        if (baud)
            port.SetBaud(baud);
        OpenOn(port, 3);
        QVERIFY(port.Open());

        termios tio;
        QVERIFY(pty->LineSettings(&tio));
        QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
        QVERIFY(tio.c_cflag & CSTOPB);
        QVERIFY(!(tio.c_cflag & PARENB));
        QVERIFY(!(tio.c_cflag & CRTSCTS));
        QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
        QVERIFY(!(tio.c_oflag & OPOST)); // bytes go out unchanged
        QCOMPARE(int(cfgetospeed(&tio)), speed);

        const QByteArray frame("X235959000\xFF\r\n", 13);
        for (char c : frame)
            port.PutChar(c);
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), frame, 10000);
        // a serial port has no connect event
        QCOMPARE(connects.count(), 0);
    }

    void closeReleasesTheDeviceWithoutEvents()
    {
        TApdWinsockPort port;
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        OpenOn(port, 3);
        port.SetOpen(false);
        QVERIFY(!port.Open());
        port.PutChar('X'); // nothing to write to: nothing happens

        TApdWinsockPort other;
        OpenOn(other, 3);
        QVERIFY(other.Open());
        QCOMPARE(disconnects.count(), 0);
        QCOMPARE(errors.count(), 0);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("comNumber");
        QTest::addColumn<QString>("message");
        QTest::newRow("port number not set")
            << QString() << 0 << "The ComNumber property of the TApdComPort has not been set";
        QTest::newRow("no such device") << "missing" << 7 << "ie_BadId - Specified comport doesn't exist";
        QTest::newRow("not a serial device, system text")
            << "plainfile" << 8 << QString::fromLocal8Bit(std::strerror(ENOTTY));
    }
    void openFailures()
    {
        QFETCH(QString, device);
        QFETCH(int, comNumber);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (device == QLatin1String("plainfile")) {
            QFile f(dir.filePath(device));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (!device.isEmpty())
            QVERIFY(ports->Map(comNumber, dir.filePath(device)));
        TApdWinsockPort port;
        port.SetComNumber(comNumber);
        QCOMPARE(OpenFailure(port), message);
        QVERIFY(!port.Open());
    }

    void portHeldByAnotherOpenerIsRefused()
    {
        TApdWinsockPort first;
        OpenOn(first, 3);
        TApdWinsockPort second;
        second.SetComNumber(3);
        QCOMPARE(OpenFailure(second), QStringLiteral("ie_Open - device already open"));
        QVERIFY(!second.Open());
        // the holder is not disturbed
        first.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), QByteArray("X"), 10000);
    }

    void portHeldByAnotherProgramIsRefusedAndListed()
    {
        TApdWinsockPort holder;
        OpenOn(holder, 3);
        ::chmod(QFile::encodeName(pty->SlavePath()).constData(), 0666);
        const QString seen = AsUnprivileged([] {
            TApdWinsockPort port;
            port.SetComNumber(3);
            return QString::number(SerialDevices::PortPresent(3)) + QLatin1Char('|') + OpenFailure(port);
        });
        QCOMPARE(seen, QStringLiteral("1|ie_Open - device already open"));
    }

    void deviceClosedToTheUserIsReportedAndListed()
    {
        ::chmod(QFile::encodeName(pty->SlavePath()).constData(), 0);
        const QString seen = AsUnprivileged([] {
            TApdWinsockPort port;
            port.SetComNumber(3);
            return QString::number(SerialDevices::PortPresent(3)) + QLatin1Char('|') + OpenFailure(port);
        });
        QCOMPARE(seen, QStringLiteral("1|ie_Open - permission denied: ") + pty->SlavePath());
    }

    void vanishedDeviceIsAFailure()
    {
        FailureRecorder failures;
        TApdWinsockPort port;
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        OpenOn(port, 3);
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), QByteArray("X"), 10000);

        pty->CloseMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!failures.messages.isEmpty(), 10000);
        QVERIFY2(
            failures.messages.first().startsWith(QStringLiteral("Serial port failed: ") + pty->SlavePath()),
            qPrintable(failures.messages.first()));
        QVERIFY(!port.Open());
        // reported once, and the port can be opened again once the device is back
        QTest::qWait(200);
        QCOMPARE(failures.messages.size(), 1);
        QCOMPARE(disconnects.count(), 0);
        QCOMPARE(errors.count(), 0);
    }

    void fullOutputBufferRaises()
    {
        // nobody reads the line: the device's own queue fills, then the port's 4096 bytes
        TApdWinsockPort port;
        OpenOn(port, 3);
        qint64 written = 0;
        const QString failure = FillUntilFailure(port, written, 512, 60000);
        QCOMPARE(failure, QStringLiteral("Output buffer too small for block"));
        QVERIFY(written >= TApdWinsockPort::OutSize);
        QVERIFY(port.Open());
        // what was queued goes out once the line is read again
        QTRY_VERIFY_WITH_TIMEOUT(pty->ReadAll().size() == written, 20000);
    }

    void probe_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("present");
        QTest::newRow("free pseudo-terminal") << "pty" << 3 << true;
        QTest::newRow("missing device") << "missing" << 5 << false;
        QTest::newRow("not a terminal") << "plainfile" << 6 << false;
        QTest::newRow("port 0") << "pty" << 0 << false;
        QTest::newRow("above 50") << "pty" << 51 << false;
        QTest::newRow("50") << "pty" << 50 << true;
    }
    void probe()
    {
        QFETCH(QString, target);
        QFETCH(int, n);
        QFETCH(bool, present);
        QTemporaryDir dir;
        QString device = dir.filePath(target);
        if (target == QLatin1String("pty"))
            device = pty->SlavePath();
        if (target == QLatin1String("plainfile")) {
            QFile f(device);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(ports->Map(n, device));
        QCOMPARE(SerialDevices::PortPresent(n), present);
        // nothing is written by a probe
        QCOMPARE(pty->ReadAll(), QByteArray());
    }

    void portInUseByTheLinkStaysPresent()
    {
        TApdWinsockPort port;
        OpenOn(port, 3);
        QVERIFY(SerialDevices::PortPresent(3));
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), QByteArray("X"), 10000);
        QVERIFY(port.Open());
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
