#include "FormFixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

// The window's controls into the engine: the pacing edits of Debug mode with their rules for typed
// text, and the link settings of the Communications tab, handed over whenever one of them changes.
class TestControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fx;

    TCorvaneClockForm& form() { return *fx->form; }
    TCorvaneClockEngine& engine() { return fx->engine(); }
    TFrameState state() { return fx->state(); }

    void typeInterval(const QString& text)
    {
        form().EditCharSendTime->clear();
        form().EditCharSendTime->setCursorPosition(0);
        for (QChar c : text) { // '>' skips a position, leaving it unfilled
            if (c == QLatin1Char('>'))
                QTest::keyClick(form().EditCharSendTime, Qt::Key_Right);
            else
                QTest::keyClicks(form().EditCharSendTime, QString(c));
        }
    }

private slots:
    void init()
    {
        fx = std::make_unique<FormFixture>();
        fx->createShown({QStringLiteral("COM1"), QStringLiteral("COM3")});
    }
    void cleanup() { fx.reset(); }

    void intervalEdit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rounds");
        QTest::addColumn<unsigned>("interval");
        QTest::addColumn<int>("frames");
        QTest::newRow("9 ignored") << "9"
                                   << "4" << 13u << 6;
        QTest::newRow("10 taken") << "10"
                                  << "4" << 10u << 4;
        QTest::newRow("-20 ignored") << "-20"
                                     << "4" << 13u << 6;
        QTest::newRow("empty ignored") << ""
                                       << "4" << 13u << 6;
        QTest::newRow("blank between digits invalid") << "1>5"
                                                      << "4" << 13u << 6;
        QTest::newRow("leading blank allowed") << " 15"
                                               << "4" << 15u << 4;
        QTest::newRow("plus sign allowed") << "+15"
                                           << "2" << 15u << 2;
        QTest::newRow("rounds not a number give 3") << "25"
                                                    << "x" << 25u << 3;
        QTest::newRow("rounds empty give 3") << "25"
                                             << "" << 25u << 3;
        QTest::newRow("rounds with leading blank") << "25"
                                                   << " 7" << 25u << 7;
        QTest::newRow("negative rounds taken") << "25"
                                               << "-1" << 25u << -1;
    }
    void intervalEdit()
    {
        QFETCH(QString, text);
        QFETCH(QString, rounds);
        QFETCH(unsigned, interval);
        QFETCH(int, frames);
        form().CharSend->setEnabled(true); // as in Debug mode
        form().EditRM->setText(rounds);
        typeInterval(text);
        QCOMPARE(form().EditCharSendTime->Text(), QString(text).replace(QLatin1Char('>'), QLatin1Char(' ')));
        form().EditCharSendTimeChange(form().EditCharSendTime);
        QCOMPARE(state().CharInterval, interval);
        QCOMPARE(state().Rounds, frames);
    }

    // New rounds from the pacing controls wake a pacing timer that sleeps through the rest of a second.
    void intervalEditWakesThePacing()
    {
        fx->port->Connect();
        Probe(engine()).SetClockTimer()->Fire();
        form().EditRM->setText(QStringLiteral("0"));
        form().EditCharSendTime->SetText(QStringLiteral("13"));
        form().EditCharSendTimeChange(form().EditCharSendTime);
        Probe(engine()).CharSendTimer()->Fire();
        QVERIFY(Probe(engine()).CharSendTimer()->Dormant());
        form().EditRM->setText(QStringLiteral("2"));
        form().EditCharSendTimeChange(form().EditCharSendTime);
        QCOMPARE(state().Rounds, 2);
        QVERIFY(!Probe(engine()).CharSendTimer()->Dormant());
    }

    // Each control of the Communications tab reaches the engine as it changes, before any save.
    void linkSettingsFollowTheControls()
    {
        form().ComSelect->SetItemIndex(1);
        QCOMPARE(engine().Settings().Kind, 1);
        form().EditWinSockIP->setText(QStringLiteral(" 10.0.0.9 "));
        QCOMPARE(engine().Settings().Host, QStringLiteral(" 10.0.0.9 ")); // as typed; the link trims it
        form().EditWinSockPort->setText(QStringLiteral("telnet"));
        QCOMPARE(engine().Settings().Service, QStringLiteral("telnet"));
        form().EditTCPRaw->setChecked(true);
        QVERIFY(!engine().Settings().Telnet);

        form().ComSelect->SetItemIndex(0);
        QCOMPARE(engine().Settings().Kind, 0);
        form().comportsbox->setCurrentIndex(1);
        QCOMPARE(engine().Settings().PortNumber, 3);
        QVERIFY(engine().Settings().PortListed);
        form().comportsbox->setCurrentIndex(-1);
        QVERIFY(!engine().Settings().PortListed);
        form().BaudBox->setCurrentIndex(2);
        QCOMPARE(engine().Settings().Baud, 300);
        // text typed into the box that selects no item is not a rate
        form().BaudBox->setCurrentIndex(-1);
        form().BaudBox->setEditText(QStringLiteral("4800"));
        QCOMPARE(engine().Settings().Baud, 0);
    }

    // A new link kind in the radio group changes only the visible setup box: the running link goes on
    // as it was set up until the next set-up.
    void linkKindWithoutSavingLeavesTheLinkAsItIs()
    {
        fx.reset();
        fx = std::make_unique<FormFixture>();
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        fx->createShown();
        form().ComSelect->SetItemIndex(0);
        QVERIFY(!form().ComPortSetup->isHidden());
        QVERIFY(form().WinSockSetup->isHidden());
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.5"));
        QVERIFY(Probe(engine()).SerialPortConnect()->Enabled());
    }

    // The failure handler sets the link up again from what the controls hold at that moment, saved or
    // not, and shows nothing.
    void failureSetsTheLinkUpFromTheControlsOfThatMoment()
    {
        form().ComSelect->SetItemIndex(1);
        form().EditWinSockIP->setText(QStringLiteral("10.0.0.9"));
        form().EditWinSockPort->setText(QStringLiteral("2001"));
        const int boxes = MessageBoxes::shownCount();
        Guard::Deliver(&form(), QStringLiteral("Failed to put entire block"));
        // the user is shown nothing
        QCOMPARE(MessageBoxes::shownCount(), boxes);
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.9"));
        QCOMPARE(fx->port->WsPort(), QStringLiteral("2001"));
        QCOMPARE(form().Status->title(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(engine()).SerialPortDisconnect()->Enabled());
    }

    void presetsFillPortAndMode_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("raw");
        QTest::newRow("Lantronix MSS") << 0 << "2001" << false;
        QTest::newRow("Lantronix MSS RAW") << 1 << "3001" << true;
        QTest::newRow("Telvoro") << 2 << "10001" << false;
    }
    void presetsFillPortAndMode()
    {
        QFETCH(int, preset);
        QFETCH(QString, port);
        QFETCH(bool, raw);
        form().ComSelect->SetItemIndex(1);
        form().EditWinSockIP->setText(QStringLiteral("10.0.0.7"));
        form().EditTCPRaw->setChecked(!raw);
        for (int twice = 0; twice < 2; ++twice) {
            form().SetDefaultPort->Button(preset)->click();
            QCOMPARE(form().EditWinSockPort->text(), port);
            QCOMPARE(form().EditTCPRaw->isChecked(), raw);
            // cleared, so the same preset can be chosen again
            QCOMPARE(form().SetDefaultPort->ItemIndex(), -1);
            form().EditWinSockPort->clear();
        }
        form().SetDefaultPort->Button(preset)->click();
        // the address stays, and nothing reaches the running link before a save
        QCOMPARE(form().EditWinSockIP->text(), QStringLiteral("10.0.0.7"));
        QCOMPARE(engine().Settings().Service, port);
        QCOMPARE(!engine().Settings().Telnet, raw);
        QVERIFY(fx->port->WsPort().isEmpty());
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
