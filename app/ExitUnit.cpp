#include "ExitUnit.h"

TExitForm* ExitForm = nullptr;
int TExitForm::s_nextAnswer = 0;

TExitForm::TExitForm(QWidget* parent) : QDialog(parent) {}

void TExitForm::setNextAnswer(int result)
{
    s_nextAnswer = result;
}

int TExitForm::Run(QWidget*)
{
    if (s_nextAnswer != 0) {
        const int r = s_nextAnswer;
        s_nextAnswer = 0;
        return r;
    }
    return 3; // TODO(shell): the dialog
}
