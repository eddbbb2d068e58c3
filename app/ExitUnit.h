#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TTimer;

// The exit confirmation dialog: Exit (3), Minimize (1) or Cancel (2), Cancel by itself 5 s after it
// appears. Each close request of the main window gets a fresh dialog that frees itself.
class TExitForm : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ResultMinimize = 1; // the platform's "OK"
    static constexpr int ResultCancel = 2;
    static constexpr int ResultExit = 3; // the platform's "Abort"

    explicit TExitForm(QWidget* parent = nullptr);
    ~TExitForm() override;

    // Creates a fresh dialog, shows it modally and returns its result; the dialog frees itself and
    // ExitForm points to it while it lives.
    static int Run(QWidget* parent);

    // The next Run() returns this result at once without showing a dialog (tests).
    static void setNextAnswer(int result);
    static void clearNextAnswer();

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* ExitButton = nullptr;
    QPushButton* MinimizeButton = nullptr;
    QPushButton* NoButton = nullptr;
    TTimer* TimeOutTImer = nullptr;

    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void TimeOutTImerTimer(QObject* Sender);

    // Every way the dialog ends comes through here.
    void done(int result) override;
    // The close button and the system menu answer Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// The dialog on the screen, while there is one.
extern TExitForm* ExitForm;
