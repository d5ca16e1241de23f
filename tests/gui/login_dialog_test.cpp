// The login dialog of the Qt front end: asked at the first call that needs the password, typed hidden,
// kept for the calls after it; Escape gives no password and the call fails saying so.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "contracts/rdm_dime_sc.h"
#include "gui_fixture.h"
#include "host/core/credentials.h"
#include "host/gui/login_dialog.h"
#include "platform/net/net_connection.h"
#include "server/auth/users.h"

namespace dimesc::testing {
namespace {

// Drives the real login dialog from inside a server call. The fixture adds the user `ana` to the
// test database once the base SetUp has run. Each test routes the password request to
// qt->askPassword and queues a dialog script before calling lookup(), because the dialog opens, is
// answered and closes while that call is still running.
class LoginDialogTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        server::Database db(dbPath);
        server::addUser(db, "ana", "senha da ana", {true, {}});
    }

    // Opens a new connection each time, so a second lookup() needs the password again and can get
    // it only from what was kept.
    data::Variant lookup() {
        net::TNetConnection connection;
        connection.setServerName(std::string(contract::ServerObject));
        connection.setPort(port);
        connection.Open();
        return connection.AppServer().call("GetLivroMag");
    }
};

TEST_F(LoginDialogTest, ThePasswordTypedInTheDialogIsSentAndKept) {
    const host::CredentialsInstalled credentials(
        "ana", [this](const std::string& user) { return qt->askPassword(user); });
    expectDialog([](QDialog& dialog) {
        auto* login = qobject_cast<gui::LoginDialog*>(&dialog);
        // A failed ASSERT leaves only this script; answer() then finds the dialog still visible
        // and rejects it, so the call does not wait forever.
        ASSERT_NE(login, nullptr) << "expected the login dialog";
        EXPECT_EQ(login->findChild<QLabel*>("userLabel")->text(), "ana");
        EXPECT_EQ(login->passwordEdit().echoMode(), QLineEdit::Password);
        typeKeys("senha da ana");
        EXPECT_EQ(login->password(), "senha da ana");
        pressKey(Qt::Key_Return);
    });

    // One script is queued for two calls: a second dialog would find the queue empty and answer()
    // would record a failure.
    EXPECT_EQ(lookup().asArray().at(0).asString(), "OK");
    EXPECT_EQ(lookup().asArray().at(0).asString(), "OK"); // no second dialog
}

TEST_F(LoginDialogTest, EscapeGivesNoPasswordAndTheCallFails) {
    const host::CredentialsInstalled credentials(
        "ana", [this](const std::string& user) { return qt->askPassword(user); });
    expectDialog([](QDialog& dialog) {
        ASSERT_NE(qobject_cast<gui::LoginDialog*>(&dialog), nullptr) << "expected the login dialog";
        pressKey(Qt::Key_Escape);
    });

    try {
        lookup();
        ADD_FAILURE() << "the call succeeded";
    } catch (const net::ERemoteError& e) {
        EXPECT_STREQ(e.what(), "A senha do usuário 'ana' não foi informada; a conexão com o servidor de "
                               "aplicação foi cancelada.");
    }
}

} // namespace
} // namespace dimesc::testing
