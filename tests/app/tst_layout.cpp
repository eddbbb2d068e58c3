/*
 * Builds the main window once, checks it against fixed expected values while it is still hidden,
 * then shows and resizes it. Every test slot works on that one window through fx, and Qt Test runs
 * the slots in the order they are declared, so the hidden-window checks see the controls as
 * creation left them. The two slots that show the window put the tab page or the size back at
 * their end. The controls themselves are checked by a table: controls_data gives one row per
 * control and controls runs once for each row.
 */
#include "EventGuard.h"
#include "FakeClockSync.h"
#include "FormFixture.h"
#include "PageArea.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

// The window's controls against the designed layout: names, kinds, parents, places, sizes and texts.
class TestLayout : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClockSync> clockSync; // a synchronised PC clock, whatever this machine's is
    // Declared after clockSync, so that even without the explicit clean-up the form would be
    // destroyed first, while the fake clock state still exists.
    std::unique_ptr<FormFixture> fx;

    // Tries one widget kind after another and returns the text that kind shows to the user.
    // qobject_cast also accepts subclasses, so the QAbstractButton branch serves both check boxes
    // and push buttons.
    static QString textOf(QWidget* w)
    {
        if (auto* g = qobject_cast<QGroupBox*>(w))
            return g->title();
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            return e->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        // For an editable combo box this is the text in its edit field, which need not be one of
        // its items: the BaudBox row expects "BaudBox", though the list holds only rates.
        if (auto* c = qobject_cast<QComboBox*>(w))
            return c->currentText();
        // A tab widget has no single text of its own, so its row in the table expects an empty
        // one.
        return QString();
    }

private slots:
    void initTestCase()
    {
        // The fake has to be in place before the form is created, or the expected "PC clock
        // synced" would depend on the machine running the test.
        clockSync = std::make_unique<FakeClockSync>();
        fx = std::make_unique<FormFixture>();
        fx->create();
    }
    void cleanupTestCase()
    {
        fx.reset();
        clockSync.reset();
    }

    // QFont::family() gives the family asked for, not the one found, so these checks pass on a
    // machine without the fonts. pixelSize() is -1 for a font set in points, so they also prove
    // that the sizes are fixed in pixels.
    void window()
    {
        auto& f = *fx->form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Corvane VX-5170 Clock Set"));
        QCOMPARE(f.Client->size(), QSize(446, 206));
        QCOMPARE(f.font().pixelSize(), 11);
        QCOMPARE(f.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(f.tabs->count(), 2);
        QCOMPARE(f.tabs->tabText(0), QStringLiteral("Status"));
        QCOMPARE(f.tabs->tabText(1), QStringLiteral("Communications"));
        QCOMPARE(f.tabs->currentIndex(), 0);
        QCOMPARE(f.ClockDisp->font().family(), QStringLiteral("Courier New"));
        QVERIFY(f.ClockDisp->font().bold());
        QCOMPARE(f.ClockDisp->font().pixelSize(), 59);
    }

    // Each row is named after the object name of its control, which controls() uses to find the
    // widget. The values must be streamed in the order of the columns.
    void controls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("place"); // width -1: sized to its text
        QTest::addColumn<QString>("text");

        auto row = [](const char* name, const char* kind, const char* parent, QRect place, const char* text) {
            QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(parent) << place
                                << QString::fromLatin1(text);
        };
        // Moving this rectangle changes its corner but not its width of -1: translated(8, 16)
        // gives the position (8, 16) and still marks the label as sized to its text.
        const QRect sized(0, 0, -1, -1);
        row("tabs", "QTabWidget", "Client", QRect(8, 0, 433, 201), "");
        row("Status", "QGroupBox", "TabSheet1", QRect(0, 0, 417, 97), "Status");
        row("ClockDisp", "QLabel", "Status", QRect(8, 14, 319, 71), "SYNC WAIT");
        row("ClockSyncDisp", "QLabel", "Status", QRect(333, 22, 78, 56), "PC clock synced");
        row("CharSend", "QGroupBox", "TabSheet1", QRect(0, 104, 417, 65), "Transmission Pacing");
        row("Label4", "QLabel", "CharSend", sized.translated(8, 16), "Inter Character Delay Value");
        row("Label5", "QLabel", "CharSend", sized.translated(80, 40), "+/- Milliseconds");
        row("Label1", "QLabel", "CharSend", sized.translated(184, 16), "Rounds");
        row("EditCharSendTime", "TMaskEdit", "CharSend", QRect(8, 32, 65, 21), "");
        row("EditRM", "QLineEdit", "CharSend", QRect(184, 32, 49, 21), "3");
        row("GroupBox1", "QGroupBox", "TabSheet3", QRect(0, 4, 417, 165), "Setup");
        row("ComSelect", "TRadioGroup", "GroupBox1", QRect(12, 19, 188, 33), "Communications Selection");
        row("WinSockSetup", "QGroupBox", "GroupBox1", QRect(12, 58, 394, 92), "WinSock Setup");
        row("Label31", "QLabel", "WinSockSetup", sized.translated(13, 20), "IP Address");
        row("Label32", "QLabel", "WinSockSetup", sized.translated(124, 20), "Port");
        // The window has not been shown yet, so the field still holds its own name as text; the
        // port field and both combo boxes do the same.
        row("EditWinSockIP", "QLineEdit", "WinSockSetup", QRect(13, 33, 98, 21), "EditWinSockIP");
        row("EditWinSockPort", "QLineEdit", "WinSockSetup", QRect(124, 33, 98, 21), "EditWinSockPort");
        row("EditTCPRaw", "QCheckBox", "WinSockSetup", QRect(13, 59, 124, 13), "Use TCP Raw Mode");
        row("SetDefaultPort", "TRadioGroup", "WinSockSetup", QRect(231, 13, 150, 72), "Port Setup Help");
        // Covers almost the same area as WinSockSetup: y 56 to 153 here, 58 to 150 there, both
        // from x 12. The overlap is intended, as the two boxes take turns being visible, and
        // geometry can be compared on a hidden one too.
        row("ComPortSetup", "QGroupBox", "GroupBox1", QRect(12, 56, 377, 97), "Com Port Setup");
        row("Label34", "QLabel", "ComPortSetup", sized.translated(13, 20), "Enter Windows Com Port");
        row("Label33", "QLabel", "ComPortSetup", sized.translated(167, 20), "Baud Rate");
        row("comportsbox", "QComboBox", "ComPortSetup", QRect(13, 32, 113, 21), "comportsbox");
        row("RefreshComList", "QPushButton", "ComPortSetup", QRect(8, 64, 121, 25), "Refresh Com List");
        row("BaudBox", "QComboBox", "ComPortSetup", QRect(167, 33, 72, 21), "BaudBox");
    }
    void controls()
    {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        // findChild searches all levels and returns the first match, so object names must be
        // unique within the form.
        auto* w = fx->form->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(w);
        // className() is the exact class, so a TMaskEdit cannot pass for a plain QLineEdit here,
        // as it could with a cast.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // The width of a label sized to its text depends on the font in use, so only its position
        // is fixed.
        if (place.width() < 0)
            QCOMPARE(w->pos(), place.topLeft());
        else
            QCOMPARE(w->geometry(), place);
        QCOMPARE(textOf(w), text);
    }

    void itemLists()
    {
        auto& f = *fx->form;
        QCOMPARE(f.ComSelect->Count(), 2);
        QCOMPARE(f.ComSelect->Button(0)->text(), QStringLiteral("ComPort"));
        QCOMPARE(f.ComSelect->Button(1)->text(), QStringLiteral("WinSock"));
        QCOMPARE(f.ComSelect->ItemIndex(), 0);
        QCOMPARE(f.SetDefaultPort->Count(), 3);
        QCOMPARE(f.SetDefaultPort->Button(0)->text(), QStringLiteral("Lantronix MSS"));
        QCOMPARE(f.SetDefaultPort->Button(1)->text(), QStringLiteral("Lantronix MSS RAW"));
        QCOMPARE(f.SetDefaultPort->Button(2)->text(), QStringLiteral("Telvoro"));
        // -1 means that no button is chosen: the port help starts without a selection.
        QCOMPARE(f.SetDefaultPort->ItemIndex(), -1);
        // Gathered into one list so that a single comparison covers the number of rates, their
        // order and their spelling.
        QStringList bauds;
        for (int i = 0; i < f.BaudBox->count(); ++i)
            bauds << f.BaudBox->itemText(i);
        QCOMPARE(bauds, QStringList({"75", "150", "300", "600", "1200", "2400", "4800", "9600"}));
        QCOMPARE(f.comportsbox->count(), 0);
        QVERIFY(f.comportsbox->isEditable());
        QVERIFY(f.BaudBox->isEditable());
        QVERIFY(!f.EditTCPRaw->isChecked());
        QCOMPARE(f.EditCharSendTime->maxLength(), 7);
    }

    void menuBar()
    {
        auto& f = *fx->form;
        const auto bar = f.MainMenu1->actions();
        // Checked before the entries are indexed, since a failed comparison leaves the slot at
        // once.
        QCOMPARE(bar.size(), 3);
        QCOMPARE(bar[0], f.Save1);
        QCOMPARE(f.Save1->text(), QStringLiteral("&Save Settings"));
        QVERIFY(!f.Save1->menu()); // a command on the bar itself
        QCOMPARE(bar[1], f.x1);
        QVERIFY(f.x1->text().isEmpty());
        QVERIFY(!f.x1->menu());
        QCOMPARE(bar[2]->menu(), f.Help1);
        QCOMPARE(f.Help1->title(), QStringLiteral("&Help"));
        const auto help = f.Help1->actions();
        QCOMPARE(help.size(), 2);
        QCOMPARE(help[0]->text(), QStringLiteral("&About"));
        QCOMPARE(help[1]->text(), QStringLiteral("&Web Site"));
        // The letter marked by & in a caption is a mnemonic, not a shortcut, so these stay empty
        // although the captions have one.
        for (QAction* a : {f.Save1, f.x1, f.About1, f.WebSite1})
            QVERIFY(a->shortcut().isEmpty());
    }

    void blankMenuEntryDoesNothing()
    {
        auto& f = *fx->form;
        // The count belongs to the whole process, so it is compared with its value before the
        // trigger and not with zero.
        const int failures = Guard::FailureCount();
        const QString status = f.Status->title();
        f.x1->trigger();
        QCOMPARE(Guard::FailureCount(), failures);
        QCOMPARE(f.Status->title(), status);
        QCOMPARE(fx->port->calls, QStringList());
    }

    void keyboardOrderFollowsTheLayout()
    {
        auto& f = *fx->form;
        // Follows the focus chain to the next widget that Tab can reach, passing over those
        // without Qt::TabFocus and the children of the starting widget. The chain is a ring, so
        // the search ends at the starting widget at the latest. Visibility plays no part, which
        // lets fields on the hidden page be checked.
        auto next = [](QWidget* from) {
            QWidget* w = from;
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus) || from->isAncestorOf(w)); // a combo's own edit
            return w;
        };
        // QCOMPARE needs both sides to have the same type, hence the casts to QWidget*.
        QCOMPARE(next(f.EditCharSendTime), static_cast<QWidget*>(f.EditRM));
        QCOMPARE(next(f.EditWinSockIP), static_cast<QWidget*>(f.EditWinSockPort));
        QCOMPARE(next(f.EditWinSockPort), static_cast<QWidget*>(f.EditTCPRaw));
        QCOMPARE(next(f.comportsbox), static_cast<QWidget*>(f.RefreshComList));
        QCOMPARE(next(f.RefreshComList), static_cast<QWidget*>(f.BaudBox));
    }

    // Shown at its designed size, the window gives each page the room its controls take: every control
    // inside its parent, each page inside the page control, the client area below the menu bar whole.
    void everyPageHoldsItsControlsAtTheDesignedSize()
    {
        auto& f = *fx->form;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QCOMPARE(f.Client->size(), QSize(446, 206));
        QCOMPARE(f.Client->y(), f.MainMenu1->height());
        const QStringList faults = PageAreaFaults(f);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        // Logs the room each page really gets, as a help when the check above fails elsewhere;
        // nothing is compared here.
        for (QWidget* page : {f.TabSheet1, f.TabSheet3}) {
            f.tabs->setCurrentWidget(page);
            qInfo("%s: %dx%d", qPrintable(page->objectName()), page->width(), page->height());
        }
        f.tabs->setCurrentIndex(0);
    }

    void onlyThePagesAndTheStatusBoxFollowTheWindowSize()
    {
        auto& f = *fx->form;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Taken after the window is exposed, so that they describe the finished layout.
        const QRect charSend = f.CharSend->geometry();
        const QRect group = f.GroupBox1->geometry();
        const QRect clock = f.ClockDisp->geometry();
        const QRect clockSync = f.ClockSyncDisp->geometry();
        // The client area goes from 446x206 to 546x256 and the tabs from 433x201 to 533x251. The
        // status box gains only the width, 417 to 517, and keeps its height of 97.
        f.resize(f.width() + 100, f.height() + 50);
        // The window system may apply a resize later, so this waits for the new size before the
        // children are compared.
        QTRY_COMPARE(f.Client->size(), QSize(546, 256));
        QCOMPARE(f.tabs->geometry(), QRect(8, 0, 533, 251));
        QCOMPARE(f.Status->geometry(), QRect(0, 0, 517, 97));
        QCOMPARE(f.CharSend->geometry(), charSend);
        QCOMPARE(f.GroupBox1->geometry(), group);
        QCOMPARE(f.ClockDisp->geometry(), clock);
        QCOMPARE(f.ClockSyncDisp->geometry(), clockSync);
        // Gives the shared window its designed size back and waits until the status box has
        // followed.
        f.resize(f.width() - 100, f.height() - 50);
        QTRY_COMPARE(f.Status->geometry(), QRect(0, 0, 417, 97));
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
