#include "ShellFixture.h"

#include "TrayIcon.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using DialogAct = std::function<void(TExitForm*)>;
Q_DECLARE_METATYPE(DialogAct)

// Times from the moment an exit question is shown: an application-wide filter sees its show event
// before the dialog does, so before its time-out is started.
class ShowClock : public QObject
{
public:
    ShowClock() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShowClock() override { QCoreApplication::instance()->removeEventFilter(this); }
    qint64 Elapsed() const { return m_clock.isValid() ? m_clock.elapsed() : -1; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<TExitForm*>(watched) && !m_clock.isValid())
            m_clock.start();
        return false;
    }

private:
    QElapsedTimer m_clock;
};

// The exit question: its looks, every way it ends, and what the main window does with each answer.
class TestExitForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox;

    // Runs the dialog for a window and returns its answer, acting on it once it shows.
    static int RunWith(DialogAct act)
    {
        WhileDialogOpen(std::move(act));
        return TExitForm::Run(nullptr);
    }

private slots:
    void initTestCase()
    {
        sandbox = std::make_unique<Sandbox>();
        TCoolTrayIcon::SetAvailabilityProbe([] { return true; });
    }
    void cleanupTestCase() { sandbox.reset(); }
    void cleanup()
    {
        TExitForm::clearNextAnswer();
        QTRY_VERIFY(!ExitForm);
    }

    void layoutAndTexts()
    {
        QString caption, question, exitText, minimizeText, cancelText;
        QSize client, image;
        QPoint place, label;
        Qt::WindowFlags flags;
        QSize minimum, maximum;
        int questionPixels = 0;
        bool questionFits = false;
        QString questionFamily;
        bool anyDefault = true;
        QWidget* focus = nullptr;
        QWidget *afterExit = nullptr, *afterMinimize = nullptr;
        QList<QRect> buttons;
        bool timerRunning = false;
        unsigned timerInterval = 0;

        const int result = RunWith([&](TExitForm* d) {
            caption = d->windowTitle();
            client = d->size();
            place = d->pos();
            flags = d->windowFlags();
            minimum = d->minimumSize();
            maximum = d->maximumSize();
            question = d->Label1->text();
            label = d->Label1->pos();
            questionPixels = d->Label1->font().pixelSize();
            questionFamily = d->Label1->font().family();
            questionFits =
                QFontMetrics(d->Label1->font()).horizontalAdvance(d->Label1->text()) <= d->Label1->width();
            image = d->Image1->pixmap().deviceIndependentSize().toSize();
            exitText = d->ExitButton->text();
            minimizeText = d->MinimizeButton->text();
            cancelText = d->NoButton->text();
            buttons = {d->ExitButton->geometry(), d->MinimizeButton->geometry(), d->NoButton->geometry()};
            anyDefault =
                d->ExitButton->isDefault() || d->MinimizeButton->isDefault() || d->NoButton->isDefault();
            focus = d->focusWidget();
            afterExit = d->ExitButton->nextInFocusChain();
            afterMinimize = d->MinimizeButton->nextInFocusChain();
            timerRunning = d->TimeOutTImer->Enabled();
            timerInterval = d->TimeOutTImer->Interval();
            // kept only when they are the expected buttons: the dialog is gone when they are checked
            focus = focus == d->NoButton ? focus : nullptr;
            afterExit = afterExit == d->MinimizeButton ? afterExit : nullptr;
            afterMinimize = afterMinimize == d->NoButton ? afterMinimize : nullptr;
            d->NoButton->click();
        });

        QCOMPARE(result, 2);
        QCOMPARE(caption, QStringLiteral("Confirm"));
        QCOMPARE(client, QSize(370, 93));
        QCOMPARE(place, QPoint(192, 114));
        QCOMPARE(minimum, maximum); // not sizeable
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(question, QStringLiteral("Are you sure you want to Exit the program?"));
        QCOMPARE(label, QPoint(56, 24));
        QCOMPARE(questionFamily, QStringLiteral("MS Sans Serif"));
        // 16 pixels high where the font allows; a wider stand-in font is made smaller, never cut off
        QVERIFY(questionPixels <= 16 && questionPixels >= 11);
        QVERIFY(questionFits);
        QCOMPARE(image, QSize(32, 32));
        QCOMPARE(exitText, QStringLiteral("Exit"));
        QCOMPARE(minimizeText, QStringLiteral("Minimize"));
        QCOMPARE(cancelText, QStringLiteral("Cancel"));
        QCOMPARE(buttons,
                 (QList<QRect>{QRect(64, 56, 75, 25), QRect(160, 56, 75, 25), QRect(256, 56, 75, 25)}));
        QVERIFY(!anyDefault);
        QVERIFY2(focus, "Cancel has the focus at showing");
        QVERIFY2(afterExit && afterMinimize, "focus order Exit, Minimize, Cancel");
        QVERIFY(timerRunning);
        QCOMPARE(timerInterval, 5000u);
    }

    void iconOnlyOnceShown()
    {
        TExitForm d;
        QVERIFY(d.Image1->pixmap().isNull());
    }

    void endsWith_data()
    {
        QTest::addColumn<DialogAct>("act");
        QTest::addColumn<int>("result");
        QTest::newRow("Exit pressed") << DialogAct([](TExitForm* d) { d->ExitButton->click(); }) << 3;
        QTest::newRow("Minimize pressed") << DialogAct([](TExitForm* d) { d->MinimizeButton->click(); }) << 1;
        QTest::newRow("Cancel pressed") << DialogAct([](TExitForm* d) { d->NoButton->click(); }) << 2;
        QTest::newRow("Enter on the first focus")
            << DialogAct([](TExitForm* d) { QTest::keyClick(d->focusWidget(), Qt::Key_Return); }) << 2;
        QTest::newRow("Enter after moving the focus to Exit") << DialogAct([](TExitForm* d) {
            d->ExitButton->setFocus();
            QTest::keyClick(d->ExitButton, Qt::Key_Enter);
        }) << 3;
        QTest::newRow("Escape then Minimize") << DialogAct([](TExitForm* d) {
            // Escape must leave the question open; only then does Minimize get through
            QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
            QTest::keyClick(d, Qt::Key_Escape);
            if (d->isVisible())
                d->MinimizeButton->click();
        }) << 1;
        QTest::newRow("close button") << DialogAct([](TExitForm* d) { d->close(); }) << 2;
        QTest::newRow("time-out") << DialogAct([](TExitForm* d) { d->TimeOutTImer->Fire(); }) << 2;
    }
    void endsWith()
    {
        QFETCH(DialogAct, act);
        QFETCH(int, result);
        QPointer<TExitForm> seen;
        bool timerStopped = false;
        const int answer = RunWith([&](TExitForm* d) {
            seen = d;
            QObject::connect(d, &QDialog::finished,
                             [&timerStopped, d] { timerStopped = !d->TimeOutTImer->Enabled(); });
            act(d);
        });
        QCOMPARE(answer, result);
        QVERIFY(timerStopped);
        QVERIFY2(!seen, "the dialog frees itself");
        QVERIFY(!ExitForm);
    }

    void timesOutByItselfAndMovingTheFocusDoesNotExtendIt()
    {
        ShowClock shown;
        qint64 lastKeyMs = -1;
        const int answer = RunWith([&](TExitForm* d) {
            for (int at : {1000, 2500, 4000})
                QTimer::singleShot(at, d, [d, &lastKeyMs, &shown] {
                    QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
                    lastKeyMs = shown.Elapsed();
                });
        });
        const qint64 endedMs = shown.Elapsed();
        QCOMPARE(answer, 2);
        QVERIFY2(lastKeyMs > 0, "the focus was moved while the question waited");
        // the full 5 seconds from the showing, never less
        QVERIFY2(endedMs >= 5000, qPrintable(QString::number(endedMs)));
        // and the keys did not start them again: a time-out counted from the last key ends later
        QVERIFY2(
            endedMs < lastKeyMs + 5000,
            qPrintable(
                QStringLiteral("ended %1 ms after showing, last key at %2 ms").arg(endedMs).arg(lastKeyMs)));
    }

    void eachCloseRequestGetsAFreshDialog()
    {
        QPointer<TExitForm> first;
        QCOMPARE(RunWith([&](TExitForm* d) {
                     first = d;
                     d->TimeOutTImer->Fire();
                 }),
                 2);
        QVERIFY(!first);
        bool fresh = false;
        QCOMPARE(RunWith([&](TExitForm* d) {
                     fresh = d->TimeOutTImer->Enabled() && d->isVisible() && !d->Image1->pixmap().isNull();
                     d->NoButton->click();
                 }),
                 2);
        QVERIFY(fresh);
    }

    void framesGoOutWhileTheQuestionWaits()
    {
        ClockAtSecondStart clock;
        FormUnderTest t;
        // as created, three rounds a second; after the frame tick of the standing clock the pacing timer
        // alone sends
        t.port->Connect();
        Probe(t.engine()).SetClockTimer()->Fire();
        Probe(t.engine()).SetClockTimer()->SetEnabled(false);
        QVERIFY(t.state().LinkUp);
        QCOMPARE(t.state().Rounds, 3);
        Probe(t.engine()).CharSendTimer()->SetInterval(13);
        Probe(t.engine()).CharSendTimer()->SetEnabled(true);

        QByteArray whileOpen;
        TCloseAction action = TCloseAction::caHide;
        WhileDialogOpen([&](TExitForm* d) {
            // the real pacing timer runs inside the dialog's loop
            auto* check = new QTimer(d);
            QObject::connect(check, &QTimer::timeout, d, [&, d] {
                if (t.port->written.size() >= 30) {
                    whileOpen = t.port->written;
                    d->NoButton->click();
                }
            });
            check->start(20);
        });
        t.form->FormClose(t.form.get(), action);

        QCOMPARE(action, TCloseAction::caNone);
        QCOMPARE(whileOpen, QByteArrayLiteral("X120000000X120000000X120000000"));
        QVERIFY(t.state().LinkUp);
    }

    void formCloseActsOnTheAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("staysVisible");
        QTest::newRow("Cancel") << 2 << true;
        QTest::newRow("dialog closed otherwise") << 0 << true;
        QTest::newRow("Minimize") << 1 << false;
    }
    void formCloseActsOnTheAnswer()
    {
        QFETCH(int, answer);
        QFETCH(bool, staysVisible);
        FormUnderTest t;
        t.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
        t.port->Connect();

        TExitForm::setNextAnswer(answer);
        QVERIFY(!t.form->close()); // the window stays

        QTRY_COMPARE(t.form->isVisible(), staysVisible);
        QCOMPARE(bool(t.form->windowState() & Qt::WindowMinimized), !staysVisible);
        QVERIFY(t.state().LinkUp);
        QVERIFY(t.probe().TrayIcon() && t.probe().TrayIcon()->IconVisible());
        QVERIFY(t.port->Open());
        QVERIFY(!t.port->calls.contains(QStringLiteral("close")));
    }

    void exitShutsDown()
    {
        FormUnderTest t;
        t.port->Connect();
        QVERIFY(Probe(t.engine()).SetClockTimer()->Enabled());

        TExitForm::setNextAnswer(3);
        TCloseAction action = TCloseAction::caNone;
        t.form->FormClose(t.form.get(), action);

        QCOMPARE(action, TCloseAction::caFree);
        QVERIFY(!t.state().LinkUp);
        QVERIFY(!t.probe().TrayIcon());
        QVERIFY(!t.form->findChild<TCoolTrayIcon*>());
        QVERIFY(!Probe(t.engine()).SetClockTimer()->Enabled());
        QVERIFY(!Probe(t.engine()).SerialPortConnect()->Enabled());
        QCOMPARE(t.port->calls, (QStringList{QStringLiteral("flush"), QStringLiteral("close")}));
        QVERIFY(!t.port->Open());
    }
};

QTEST_MAIN(TestExitForm)
#include "tst_exitform.moc"
