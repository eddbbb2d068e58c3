#include "ExitUnit.h"

TExitForm* ExitForm = nullptr;

TExitForm::TExitForm(QWidget* parent) : QDialog(parent) {}

int TExitForm::Run(QWidget*)
{
    return 3; // TODO(shell): the dialog
}
