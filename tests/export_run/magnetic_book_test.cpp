// The magnetic book: typed and verified, or picked from the server's list; the description follows the
// code's changes.

#include "tests/export_run/export_fixture.h"

namespace dimesc::testing {
namespace {

using MagneticBookTest = ExportFixture;

TEST_F(MagneticBookTest, ATypedCodeIsAdjustedToTenDigitsAndVerified) {
    TfrmDimeSC& screen = openExportScreen();

    // Leaving the field pads the code: "002" becomes 0000000002. The description then comes from
    // the server.
    EXPECT_EQ(typeAndTab(screen.medCdLivroMag, "002"), ui::Outcome::Done);

    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000002");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "Registro de Apuração do ICMS 2009");
    EXPECT_TRUE(services.errors().empty());

    // Any typed change clears the description at once.
    ASSERT_EQ(ui::gesture::focus(screen.medCdLivroMag), ui::Outcome::Done);
    // Selecting everything makes the typed character replace the code.
    screen.medCdLivroMag.SelectAll();
    EXPECT_EQ(ui::gesture::typeChar(screen.medCdLivroMag, U'3'), ui::Outcome::Done);
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "");
}

TEST_F(MagneticBookTest, AnUnregisteredBookKeepsTheAdjustedCodeAndTheFocus) {
    TfrmDimeSC& screen = openExportScreen();
    bool focusedAtMessage = false;
    // Focus is noted at the moment the message appears, since checking it afterwards could not
    // tell whether the field already had it then.
    services.onError = [&](const std::string&) { focusedAtMessage = screen.medCdLivroMag.Focused(); };

    // Aborted means that leaving the field was refused; the padded code stays for the user to
    // correct.
    EXPECT_EQ(typeAndTab(screen.medCdLivroMag, "9"), ui::Outcome::Aborted);

    EXPECT_EQ(services.errors(), std::vector<std::string>{"Livro Magnético não foi cadastrado."});
    EXPECT_TRUE(focusedAtMessage);
    EXPECT_TRUE(screen.medCdLivroMag.Focused());
    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000009");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "");
}

TEST_F(MagneticBookTest, ABlankBookPassesWithoutAskingTheServer) {
    TfrmDimeSC& screen = openExportScreen();
    // With the server stopped, a lookup could not succeed, so Done and an empty failure list show
    // that a blank code is accepted locally.
    stopServer();

    EXPECT_EQ(typeAndTab(screen.medCdLivroMag, ""), ui::Outcome::Done);

    EXPECT_TRUE(services.failures().empty());
    EXPECT_TRUE(services.errors().empty());
    EXPECT_EQ(screen.medCdLivroMag.Text(), "");
}

TEST_F(MagneticBookTest, EachClickFetchesTheListAndAPickTakesCodeAndDescription) {
    TfrmDimeSC& screen = openExportScreen();
    // The pick is an index from 0, so 2 takes the third of the three rows, book 0000000003.
    services.answerPick(2);

    EXPECT_EQ(ui::gesture::click(screen.BtnLivroMag), ui::Outcome::Done);

    ASSERT_EQ(services.pickRequests().size(), 1u);
    EXPECT_EQ(services.pickRequests()[0].title, "Livro Magnético");
    EXPECT_EQ(services.pickRequests()[0].columnTitles, (std::vector<std::string>{"Código", "Descrição"}));
    EXPECT_EQ(services.pickRequests()[0].columnWidths, (std::vector<int>{12, 30}));
    EXPECT_EQ(services.pickRequests()[0].rows.size(), 3u);
    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000003");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "Registro de Inventário 2008");

    // Leaving the field verifies the picked book; the server gives the same code, so both stay.
    ASSERT_EQ(ui::gesture::focus(screen.medCdLivroMag), ui::Outcome::Done);
    EXPECT_EQ(ui::gesture::tab(screen), ui::Outcome::Done);
    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000003");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "Registro de Inventário 2008");

    // A second click lists the books again; closing it without a pick changes nothing.
    EXPECT_EQ(ui::gesture::click(screen.BtnLivroMag), ui::Outcome::Done);
    EXPECT_EQ(services.pickRequests().size(), 2u);
    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000003");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "Registro de Inventário 2008");
}

TEST_F(MagneticBookTest, ACodeTheServerGivesInAnotherFormClearsTheDescription) {
    // The port has to be set before the screen is opened, as openScriptedScreen does too.
    lib::hostSettings().appServerPort = scripted.port();
    // The server is asked for the padded code but returns "2". Book 3 comes back exactly as asked
    // and serves as the counterpart.
    scripted.addBook("0000000002", "2", "Livro dois");
    scripted.addBook("0000000003", "0000000003", "Livro três");
    TfrmDimeSC& screen = openExportScreen();

    EXPECT_EQ(typeAndTab(screen.medCdLivroMag, "2"), ui::Outcome::Done);
    // The field takes the code in the server's form. That changes its text from 0000000002 to "2",
    // and a change of the code clears the description, as typing does.
    EXPECT_EQ(screen.medCdLivroMag.Text(), "2");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "");

    // Typing another code recovers from this state: "3" is padded to 0000000003, the server
    // returns the same form, the text does not change again and the description stays.
    ASSERT_EQ(ui::gesture::focus(screen.medCdLivroMag), ui::Outcome::Done);
    screen.medCdLivroMag.SelectAll();
    ASSERT_EQ(ui::gesture::typeChar(screen.medCdLivroMag, U'3'), ui::Outcome::Done);
    EXPECT_EQ(ui::gesture::tab(screen), ui::Outcome::Done);
    EXPECT_EQ(screen.medCdLivroMag.Text(), "0000000003");
    EXPECT_EQ(screen.edtNmLivroMag.Text(), "Livro três");
}

} // namespace
} // namespace dimesc::testing
