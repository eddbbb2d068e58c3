#pragma once

#include <QDialog>

// The exit confirmation dialog: Exit (3), Minimize (1) or Cancel (2), Cancel by itself after 5 s.
class TExitForm : public QDialog
{
    Q_OBJECT
public:
    explicit TExitForm(QWidget* parent = nullptr);

    // Creates a fresh dialog, shows it modally and returns its result; the dialog frees itself.
    static int Run(QWidget* parent);
    // The next Run() answers this at once without showing a dialog (tests); 0 clears it.
    static void setNextAnswer(int result);

private:
    static int s_nextAnswer;
};

extern TExitForm* ExitForm;
