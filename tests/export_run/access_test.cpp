// The export screen against a server with users: a refused company or refused credentials end the
// export as a failure the host shows, and no file is written.

#include "server/auth/users.h"
#include "tests/export_run/export_fixture.h"
#include "tests/support/client_credentials.h"

namespace dimesc::testing {
namespace {

class AccessTest : public ExportFixture {
  protected:
    void SetUp() override {
        ExportFixture::SetUp();
        server::Database db(dbPath);
        server::addUser(db, "ana", "senha da ana", {false, {"02"}});
    }
};

TEST_F(AccessTest, ACompanyTheUserWasNotGivenIsAFailureOfTheExport) {
    const ClientCredentials ana("ana", "senha da ana");
    openDemoScreen();

    EXPECT_EQ(exportClick(), ui::Outcome::Failed);

    EXPECT_EQ(services.failures(), std::vector<std::string>{"O usuário 'ana' não tem acesso à empresa 01."});
    EXPECT_TRUE(services.infos().empty());
    EXPECT_TRUE(fileNames(outputDir).empty());
    expectRestored();
}

TEST_F(AccessTest, RefusedCredentialsAreAFailureOfTheExport) {
    {
        server::Database db(dbPath);
        server::addUser(db, "bia", "senha da bia", {true, {}});
    }
    const ClientCredentials bia("bia", "senha da bia");
    for (const std::string& user : {std::string("bia"), std::string()}) {
        SCOPED_TRACE(user);
        openDemoScreen();
        // The screen was filled by a known user; its export goes out with credentials the server refuses.
        net::transportOptions().user = user;
        net::transportOptions().password = [] { return std::string("errada"); };
        net::forgetPassword();

        EXPECT_EQ(exportClick(), ui::Outcome::Failed);

        EXPECT_EQ(services.failures(), std::vector<std::string>{"Usuário ou senha inválidos."});
        EXPECT_TRUE(fileNames(outputDir).empty());
        expectRestored();
        ui::gesture::closeForm(*frmDimeSC);
        net::transportOptions().user = "bia";
        net::transportOptions().password = [] { return std::string("senha da bia"); };
        net::forgetPassword();
    }
}

} // namespace
} // namespace dimesc::testing
