/*
 * Asks for the password of a fixed user and keeps it in the edit field until the caller reads it.
 * The button box ends the dialog through accept or reject, and OK is enabled only while the field
 * holds text.
 */
#include "host/gui/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dimesc::gui {

LoginDialog::LoginDialog(const QString& user, QWidget* parent) : QDialog(parent) {
    setObjectName("loginDialog");
    setWindowTitle("Servidor de aplicação");
    setModal(true);

    auto* userLabel = new QLabel(user, this);
    userLabel->setObjectName("userLabel");
    password_ = new QLineEdit(this);
    password_->setObjectName("passwordEdit");
    password_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow("Usuário:", userLabel);
    form->addRow("Senha:", password_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText("OK");
    // textChanged does not fire for the initial empty field, so the button has to start disabled.
    ok_->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancelar");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The server refuses an empty password: OK waits for one.
    connect(password_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Informe a senha para conectar ao servidor de aplicação.", this));
    layout->addLayout(form);
    layout->addWidget(buttons);
    password_->setFocus();
}

// Returns the field's text however the dialog ended, so the caller has to check the dialog's
// result before using it.
QString LoginDialog::password() const {
    return password_->text();
}

} // namespace dimesc::gui
