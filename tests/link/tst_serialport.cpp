/*
 * Opens the serial side of the component on the slave end of a pseudo-terminal while the tests
 * hold the master end, so they can read what leaves the port, inspect the line settings or make
 * the device vanish. Before each test init maps COM3 to a new slave, and cleanup takes both away
 * again. A refused open is compared by its message, while a device lost during use is caught by a
 * failure recorder. Checks that depend on missing rights run in a child process, whose answer
 * comes back as one string. The remaining tests ask which ports are present.
 */
#include "ApdWinsockPort.h"
#include "Failure.h"
#include "LinkTestSupport.h"

#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

// The serial side of the link component against a real pseudo-terminal, and the serial port probe.
class TestSerialPort : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> pty;
    // Maps COM numbers to device paths for the time of one test. A number without an entry keeps
    // its default name.
    std::unique_ptr<PortsFolder> ports;

    // Runs f as an unprivileged user in a child process (the test may run as root, for whom no device is
    // ever busy or closed); returns what f returned.
    static QString AsUnprivileged(const std::function<QString()>& f)
    {
        // Without root this process is already bound by the device permissions, so no child is
        // needed.
        if (::geteuid() != 0)
            return f();
        int fds[2];
        if (::pipe(fds) != 0)
            return QStringLiteral("<pipe failed>");
        // The child starts with a copy of this process's memory, so the mapping made by init holds
        // there too. It leaves through _exit, which keeps exit handlers and the test report from
        // running twice.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            // This text stands if a step below fails, so the caller's comparison shows the cause.
            // The user is changed last, because after that the process may no longer change its
            // groups.
            QByteArray result = "<setuid failed>";
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
                result = f().toUtf8();
            (void)!::write(fds[1], result.constData(), size_t(result.size()));
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so read returns 0 once the child is gone. With
        // that end open the loop would wait forever.
        QByteArray result;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            result.append(buf, n);
        ::close(fds[0]);
        // Waiting removes the ended child. Its status is not looked at, since the string carries
        // the outcome.
        int status = 0;
        ::waitpid(child, &status, 0);
        return QString::fromUtf8(result);
    }

    // The layer and the number have to be set before SetOpen(true), which opens the device at
    // once. Tests that expect a refusal use OpenFailure instead.
    void OpenOn(TApdWinsockPort& port, int n)
    {
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(n);
        port.SetOpen(true);
    }

private slots:
    void init()
    {
        // The terminal comes first because its slave path is what the mapping points to. cleanup
        // undoes the two in reverse order.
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
        // COM4 has no entry. COM numbers start at 1 and ttyS numbers at 0, so it falls back to
        // ttyS3.
        QCOMPARE(SerialDevices::DeviceName(4), QStringLiteral("/dev/ttyS3"));
        // Without a ports directory the mapping no longer applies, and even COM3 gets its default
        // name.
        SerialDevices::SetPortsDirectory(QString());
        QCOMPARE(SerialDevices::DeviceName(3), QStringLiteral("/dev/ttyS2"));
        QCOMPARE(SerialDevices::DeviceName(1), QStringLiteral("/dev/ttyS0"));
    }

    void charactersArriveAsWrittenOn8N2_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("speed");
        // 0 marks the row that leaves SetBaud uncalled, and the line then has to come up at 9600.
        QTest::newRow("default speed") << 0 << int(B9600);
        QTest::newRow("75") << 75 << int(B75);
        QTest::newRow("1200") << 1200 << int(B1200);
    }
    void charactersArriveAsWrittenOn8N2()
    {
        QFETCH(int, baud);
        QFETCH(int, speed);
        TApdWinsockPort port;
        // Attached before the open, so an event raised during it would be counted.
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        if (baud)
            port.SetBaud(baud);
        OpenOn(port, 3);
        QVERIFY(port.Open());

        termios tio;
        QVERIFY(pty->LineSettings(&tio));
        // Together these flags are 8N2: eight data bits, two stop bits (CSTOPB) and no parity.
        QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
        QVERIFY(tio.c_cflag & CSTOPB);
        QVERIFY(!(tio.c_cflag & PARENB));
        // Flow control is off in hardware and software. With IXON set, a received XOFF would stop
        // the output.
        QVERIFY(!(tio.c_cflag & CRTSCTS));
        QVERIFY(!(tio.c_iflag & (IXON | IXOFF)));
        QVERIFY(!(tio.c_oflag & OPOST)); // bytes go out unchanged
        QCOMPARE(int(cfgetospeed(&tio)), speed);

        // Ten frame characters, then 0xFF, CR and LF. Here 0xFF is not doubled and CR gets no NUL,
        // unlike the Telnet encoding.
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

        // A device still held would be refused as already open, so this second open shows that the
        // close let go of it.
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
        // No device is named in this row, so nothing is mapped and the number 0 alone causes the
        // failure.
        QTest::newRow("port number not set")
            << QString() << 0 << "The ComNumber property of the TApdComPort has not been set";
        // The mapped path lies in a fresh temporary folder where nothing was created under that
        // name.
        QTest::newRow("no such device") << "missing" << 7 << "ie_BadId - Specified comport doesn't exist";
        // A plain file exists but is no terminal, so the failure carries the system's text for
        // ENOTTY.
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
        // Both ports belong to one process. A lock owned by the process, such as an fcntl record
        // lock, would let the second one in.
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
        // The mode 0666 set above rules out missing permission, so the refusal can only come from
        // the holder.
        const QString seen = AsUnprivileged([] {
            TApdWinsockPort port;
            port.SetComNumber(3);
            return QString::number(SerialDevices::PortPresent(3)) + QLatin1Char('|') + OpenFailure(port);
        });
        // The 1 is PortPresent: a busy port still counts as present.
        QCOMPARE(seen, QStringLiteral("1|ie_Open - device already open"));
    }

    // A device that exists but is closed to this user is listed; opening it says why, and names the group
    // to join when the device is opened to one.
    void deviceClosedToTheUserIsReportedAndListed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<QString>("reason");
        // Nobody has access, so there is no group to suggest and the message ends with the path.
        QTest::newRow("closed to everyone") << 0 << QString() << QString();
        QTest::newRow("open to the group dialout") << 0660 << "dialout"
                                                   << "; join the group \"dialout\" that owns the device";
    }
    void deviceClosedToTheUserIsReportedAndListed()
    {
        QFETCH(int, mode);
        QFETCH(QString, groupName);
        QFETCH(QString, reason);
        const QByteArray path = QFile::encodeName(pty->SlavePath());
        if (!groupName.isEmpty()) {
            const group* g = ::getgrnam(groupName.toLocal8Bit().constData());
            if (!g)
                QSKIP("no such group on this system");
            QVERIFY(::chown(path.constData(), 0, g->gr_gid) == 0);
        }
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
        // The child has given up its supplementary groups, so it is no member of the device's
        // group even if the test's own user is.
        const QString seen = AsUnprivileged([] {
            TApdWinsockPort port;
            port.SetComNumber(3);
            return QString::number(SerialDevices::PortPresent(3)) +
                   QString::number(SerialDevices::PresentPorts().contains(3)) + QLatin1Char('|') +
                   OpenFailure(port);
        });
        // The two digits are PortPresent and the membership in PresentPorts. Both have to be 1
        // although the open fails.
        QCOMPARE(seen, QStringLiteral("11|ie_Open - permission denied: ") + pty->SlavePath() + reason);
    }

    void vanishedDeviceIsAFailure()
    {
        // Created before the port, so that it is already collecting when the device goes away.
        FailureRecorder failures;
        TApdWinsockPort port;
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        OpenOn(port, 3);
        // The character shows that the link worked before the loss, so the failure below comes
        // from the hang-up.
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), QByteArray("X"), 10000);

        // Closing the master hangs up the slave, much as unplugging an adapter would.
        pty->CloseMaster();
        QTRY_VERIFY_WITH_TIMEOUT(!failures.messages.isEmpty(), 10000);
        QVERIFY2(
            failures.messages.first().startsWith(QStringLiteral("Serial port failed: ") + pty->SlavePath()),
            qPrintable(failures.messages.first()));
        QVERIFY(!port.Open());
        // reported once, and the port can be opened again once the device is back
        QTest::qWait(200);
        // The wait above ran the event loop, so a second report would have arrived by now.
        QCOMPARE(failures.messages.size(), 1);
        // The loss is reported as a failure only, with neither a disconnect nor an error event.
        QCOMPARE(disconnects.count(), 0);
        QCOMPARE(errors.count(), 0);
    }

    void fullOutputBufferRaises()
    {
        // nobody reads the line: the device's own queue fills, then the port's 4096 bytes
        TApdWinsockPort port;
        OpenOn(port, 3);
        // Filled by reference with the number of characters the port took before it raised.
        qint64 written = 0;
        const QString failure = FillUntilFailure(port, written, 512, 60000);
        QCOMPARE(failure, QStringLiteral("Output buffer too small for block"));
        // The device's queue takes its share before the port's buffer starts to fill, so the total
        // is at least the buffer's size.
        QVERIFY(written >= TApdWinsockPort::OutSize);
        // The exception leaves the port open with its queue intact.
        QVERIFY(port.Open());
        // what was queued goes out once the line is read again
        QTRY_VERIFY_WITH_TIMEOUT(pty->ReadAll().size() == written, 20000);
    }

    // Each character goes to the device at its tick, as over TCP: it is on the line without a pass of
    // the event loop.
    void characterLeavesAtItsTick()
    {
        TApdWinsockPort port;
        OpenOn(port, 3);
        for (const char c : QByteArray("X12")) {
            port.PutChar(c);
            // poll blocks this thread without running Qt's event loop, so a character left for a
            // notifier to send would never arrive and the wait would run out.
            pollfd p = {pty->Master(), POLLIN, 0};
            QVERIFY2(::poll(&p, 1, 10000) == 1, "the character waits for the event loop");
            // ReadAll also returns the earlier characters, so only the newest one is compared.
            QCOMPARE(pty->ReadAll().right(1), QByteArray(1, c));
        }
    }

    // A normal close hands the characters still queued to the device; only a discard drops them.
    void closeDeliversWhatIsQueued_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::newRow("close") << false;
        QTest::newRow("discard, then close") << true;
    }
    void closeDeliversWhatIsQueued()
    {
        QFETCH(bool, discard);
        TApdWinsockPort port;
        OpenOn(port, 3);
        // nobody reads: the device's queue fills and the rest waits in the port's own
        qint64 written = 0;
        QCOMPARE(FillUntilFailure(port, written, 512, 60000),
                 QStringLiteral("Output buffer too small for block"));

        // the line is read again from the moment the close starts
        std::atomic<bool> closed = false;
        // Written only by the reader and read here only after join, so it needs no atomic type,
        // unlike the flag.
        qint64 received = 0;
        // The close occupies this thread while it hands over the queue, so another thread has to
        // empty the device meanwhile.
        std::thread reader([&] {
            char buf[4096];
            for (;;) {
                pollfd p = {pty->Master(), POLLIN, 0};
                const int ready = ::poll(&p, 1, 200);
                // A quiet 200 ms alone is not the end: the reader stops on silence only once the
                // close has returned.
                if (ready == 0 && closed)
                    break;
                if (ready < 0)
                    break;
                const ssize_t n = ::read(pty->Master(), buf, sizeof buf);
                // EAGAIN means nothing to read yet, so the loop polls again. End of file or
                // another error, such as EIO after the slave has closed, ends it.
                if (n > 0)
                    received += n;
                else if (n == 0 || errno != EAGAIN)
                    break;
            }
        });
        // Despite its name the call drops the queued characters and does not send them.
        if (discard)
            port.FlushOutBuffer();
        port.SetOpen(false);
        // Set only after the close has returned, or a pause during the delivery could end the
        // reader too early.
        closed = true;
        reader.join();
        // After a discard the reader sees only what the device had already taken, hence less than
        // was written. A plain close has to deliver the full count.
        QVERIFY(!port.Open());
        if (discard)
            QVERIFY(received < written);
        else
            QCOMPARE(received, written);
    }

    void probe_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("present");
        QTest::newRow("free pseudo-terminal") << "pty" << 3 << true;
        QTest::newRow("missing device") << "missing" << 5 << false;
        QTest::newRow("not a terminal") << "plainfile" << 6 << false;
        // Ports run from 1 to 50. The rows for 0 and 51 point at a working terminal, so only the
        // range check can reject them.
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
        // "pty" is a marker for the slave's path. The other targets are names inside the temporary
        // folder.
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

    // The list is taken without opening any device: opening a real line raises DTR and RTS.
    void listingOpensNoDevice()
    {
        // Non-blocking, so that the read below returns at once when no event came in. Otherwise
        // the expected case would hang.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        // The watch starts after init has set up the terminal, so only opens made by the listing
        // count.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(pty->SlavePath()).constData(), IN_OPEN) >= 0);
        const QList<int> present = SerialDevices::PresentPorts();
        QVERIFY(SerialDevices::PortPresent(3));
        char events[512];
        const ssize_t n = ::read(watch, events, sizeof events);
        ::close(watch);
        // The port has to be found, or the absence of an open would prove nothing.
        QVERIFY(present.contains(3));
        QCOMPARE(n, ssize_t(-1)); // no open seen
    }

    // A device node with no UART behind it (ttyS<n-1> of a port that this machine lacks) is not a port,
    // also for a user who may not open it.
    void nodeWithoutHardwareIsNotListed()
    {
        if (::geteuid() != 0)
            QSKIP("creating a device node needs root");
        // Looks for a ttyS number without hardware: either sysfs has no entry for it, or its type
        // reads 0.
        int k = 9;
        for (; k < 32; ++k) {
            const QString sys = QStringLiteral("/sys/class/tty/ttyS%1").arg(k);
            QFile type(sys + QStringLiteral("/type"));
            const bool phantom = !QFileInfo::exists(sys) ||
                                 (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0");
            if (phantom)
                break;
        }
        QVERIFY(k < 32);
        const QByteArray node = QStringLiteral("/dev/ttyS%1").arg(k).toLocal8Bit();
        // Remembers whether the node is ours: a new one is deleted afterwards, an existing one
        // gets its owner back.
        const bool made = !QFileInfo::exists(QString::fromLocal8Bit(node));
        // Serial lines have major number 4 and minors from 64, so ttyS9 is 4:73.
        if (made)
            QVERIFY(::mknod(node.constData(), S_IFCHR | 0660, makedev(4, unsigned(64 + k))) == 0);
        // With this group the node looks like an ordinary serial port that the child may not open.
        const group* dialout = ::getgrnam("dialout");
        struct stat before;
        QVERIFY(::stat(node.constData(), &before) == 0);
        if (dialout)
            QVERIFY(::chown(node.constData(), before.st_uid, dialout->gr_gid) == 0);

        // ttyS9 belongs to COM10, hence the one added.
        const int n = k + 1;
        const QString seen = AsUnprivileged([n] {
            return QString::number(SerialDevices::PortPresent(n)) +
                   QString::number(SerialDevices::PresentPorts().contains(n));
        });
        // Asked while the node still exists, since it may be removed just below.
        const QString asRoot = QString::number(SerialDevices::PortPresent(n));
        if (made)
            ::unlink(node.constData());
        else
            (void)!::chown(node.constData(), before.st_uid, before.st_gid);
        // The comparisons come after the tidying up, because a failing one returns at once and
        // would leave the changed node behind.
        QCOMPARE(seen, QStringLiteral("00"));
        QCOMPARE(asRoot, QStringLiteral("0"));
    }

    // The UARTs the system lists are ports for a user outside their group too.
    void realPortClosedToTheUserIsListed()
    {
        QList<int> uarts;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            const QString location = info.systemLocation();
            bool ok = false;
            // The prefix has nine characters, so "/dev/ttyS4" leaves "4", which is COM5. A
            // different name, or a tail that is no number, is left out.
            const int k = location.startsWith(QLatin1String("/dev/ttyS")) ? location.mid(9).toInt(&ok) : -1;
            // COM3 is skipped because init maps it to the terminal, and k below 50 keeps the
            // number within the 50 ports.
            if (ok && k >= 0 && k < 50 && k + 1 != 3)
                uarts << k + 1;
        }
        if (uarts.isEmpty())
            QSKIP("this machine has no UART");
        // Only a string comes back from the child, so the list travels as numbers joined by
        // commas.
        const QString seen = AsUnprivileged([] {
            QStringList numbers;
            for (int n : SerialDevices::PresentPorts())
                numbers << QString::number(n);
            return numbers.join(QLatin1Char(','));
        });
        // Whole entries are compared, so port 1 is not found inside "11".
        for (int n : uarts)
            QVERIFY2(seen.split(QLatin1Char(',')).contains(QString::number(n)), qPrintable(seen));
    }

    void portInUseByTheLinkStaysPresent()
    {
        TApdWinsockPort port;
        OpenOn(port, 3);
        QVERIFY(SerialDevices::PortPresent(3));
        // A character sent after the probe shows that it did not disturb the open line.
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(pty->ReadAll(), QByteArray("X"), 10000);
        QVERIFY(port.Open());
    }
};

// Runs the tests under a QCoreApplication: no display is needed, and the event loop that the
// waiting macros rely on is there.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
