#pragma once
// The login dialog of the first connection to the application server: the user of the settings, shown
// and not editable, and its password, typed hidden. OK takes the password; Escape or Cancel gives none.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace dimesc::gui {

class LoginDialog : public QDialog {
    Q_OBJECT

  public:
    LoginDialog(const QString& user, QWidget* parent);

    QString password() const;
    QLineEdit& passwordEdit() const { return *password_; }

  private:
    QLineEdit* password_;
    QPushButton* ok_;
};

} // namespace dimesc::gui
