// The accounting statements against the reference server: the balance-sheet box, the one-code lookups,
// the pick lists, the change rule, and their checks and values at export.

#include "tests/export_run/export_fixture.h"

namespace dimesc::testing {
namespace {

using StatementsTest = ExportFixture;

// Ties one statement's code, name and lookup button together so that a test can loop over all four
// statements. The members are references into an open screen, so a row changes the screen's own
// controls and must not be used once that screen is freed.
struct Row {
    ui::TMaskEdit& code;
    ui::TEdit& name;
    lib::TBtnPesquisa& button;
};

// The order is assets, liabilities, result, expenses. LeavingACodeAdjustsItAndShowsItsName pairs
// its typed codes with these rows by index, so a new or moved row needs the same change there.
std::vector<Row> rowsOf(TfrmDimeSC& s) {
    return {{s.medAtivo, s.edtNmAtivo, s.btpAtivo},
            {s.medPassivo, s.edtNmPassivo, s.btpPassivo},
            {s.medDre, s.edtNmDre, s.btpDre},
            {s.medDespesas, s.edtNmDespesas, s.btpDespesas}};
}

// Five labels, five entry fields and four buttons make the fourteen. The name fields and the check
// box are left out because ticking does not switch them. Pointers to the common base let one loop
// handle the different control types.
std::vector<ui::TControl*> switchedControls(TfrmDimeSC& s) {
    return {&s.lblAtivo, &s.lblPassivo, &s.lblDre, &s.lblDespesas, &s.lblDtContab,
            &s.medAtivo, &s.medPassivo, &s.medDre, &s.medDespesas, &s.depDtContab,
            &s.btpAtivo, &s.btpPassivo, &s.btpDre, &s.btpDespesas};
}

TEST_F(StatementsTest, TheBoxSwitchesTheFourteenControlsAndClearsNothing) {
    TfrmDimeSC& screen = openExportScreen();
    for (ui::TControl* control : switchedControls(screen)) {
        EXPECT_FALSE(control->Enabled()) << control->Name();
    }
    // An assertion rather than an expectation, since the states checked next mean nothing if the
    // tick did not go through.
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    for (ui::TControl* control : switchedControls(screen)) {
        EXPECT_TRUE(control->Enabled()) << control->Name();
    }
    // Gives the screen a code and a looked-up name that unticking could lose. Leaving the field
    // turns the "1" into "01", which is the text expected after the box is cleared.
    ASSERT_EQ(typeAndTab(screen.medAtivo, "1"), ui::Outcome::Done);
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    for (ui::TControl* control : switchedControls(screen)) {
        EXPECT_FALSE(control->Enabled()) << control->Name();
    }
    EXPECT_EQ(screen.medAtivo.Text(), "01");
    EXPECT_EQ(screen.edtNmAtivo.Text(), "Balanço Patrimonial - Ativo");
    // The accounting month is shown without a day, and GetDate gives it as the first of that
    // month, here 1 April 2009.
    EXPECT_EQ(screen.depDtContab.GetDate(), (data::Date{2009, 4, 1}));
    for (const Row& row : rowsOf(screen)) {
        EXPECT_FALSE(row.name.Enabled()) << row.name.Name();
    }
    // The box has to stay usable while its controls are off, or the user could not turn the
    // statements on again.
    EXPECT_TRUE(screen.chkBalancoPat.Enabled());
}

TEST_F(StatementsTest, LeavingACodeAdjustsItAndShowsItsName) {
    TfrmDimeSC& screen = openExportScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    // One entry for each row of rowsOf, in the same order. Three codes are typed with one digit
    // and "03" at full width, so both a code that needs padding and one that does not are covered.
    const std::pair<const char*, const char*> typed[] = {
        {"1", "Balanço Patrimonial - Ativo"},
        {"2", "Balanço Patrimonial - Passivo"},
        {"03", "Demonstração do Resultado"},
        {"5", "Lucros ou Prejuízos Acumulados"},
    };
    const auto rows = rowsOf(screen);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].code.Name());
        EXPECT_EQ(typeAndTab(rows[i].code, typed[i].first), ui::Outcome::Done);
        // The expected text comes from the same library function with width 2: "5" becomes "05",
        // while "03" stays as it is.
        EXPECT_EQ(rows[i].code.Text(), lib::Ajusta(typed[i].first, 2));
        EXPECT_EQ(rows[i].name.Text(), typed[i].second);
    }
    EXPECT_TRUE(services.errors().empty());
}

TEST_F(StatementsTest, AnUnregisteredCodeKeepsTheEarlierNameTheAdjustedCodeAndTheFocus) {
    TfrmDimeSC& screen = openExportScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    for (const Row& row : rowsOf(screen)) {
        SCOPED_TRACE(row.code.Name());
        // A registered code comes first so that the row has a name to keep. With an empty name
        // field, a lookup that wrongly cleared it would go unnoticed.
        ASSERT_EQ(typeAndTab(row.code, "02"), ui::Outcome::Done);
        const std::string earlierName = row.name.Text();
        // Empties the log on every pass, so the single message expected below belongs to this row
        // alone.
        services.clear();
        bool focusedAtMessage = false;
        // The handler runs while the message is showing, which tells focus that was already on the
        // field from focus that was put back afterwards. It captures locals of this pass by
        // reference, so it is removed again before the pass ends.
        services.onError = [&](const std::string&) { focusedAtMessage = row.code.Focused(); };
        // Overwritten without blanking the field in between.
        ASSERT_EQ(ui::gesture::focus(row.code), ui::Outcome::Done);
        // With the whole text selected, the typed "9" replaces "02" in one step. Deleting first
        // would blank the field, and a blank code clears the name this test expects to survive.
        row.code.SelectAll();
        EXPECT_EQ(ui::gesture::typeText(row.code, "9"), ui::Outcome::Done);
        // The failed lookup aborts the gesture, so Tab does not move on. The code has already been
        // padded to "09" by then, and it stays that way for the user to correct.
        EXPECT_EQ(ui::gesture::tab(screen), ui::Outcome::Aborted);

        EXPECT_EQ(services.errors(), std::vector<std::string>{"Demonstrativo não cadastrado."});
        EXPECT_TRUE(focusedAtMessage);
        EXPECT_TRUE(row.code.Focused());
        EXPECT_EQ(row.code.Text(), "09");
        EXPECT_EQ(row.name.Text(), earlierName);
        services.onError = nullptr;
        // Blanks the rejected code before the next row is focused. Otherwise leaving this field
        // would look up "09" again and abort the move.
        row.code.SelectAll();
        ASSERT_EQ(ui::gesture::pressKey(row.code, ui::VK_DELETE), ui::Outcome::Done);
    }
}

TEST_F(StatementsTest, APickListsEveryTypeAndFillsOnlyItsOwnRow) {
    TfrmDimeSC& screen = openExportScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medAtivo, "01"), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medPassivo, "05"), ui::Outcome::Done);
    // The index counts from zero, so 2 picks the third type, "03". Only one answer is queued: the
    // list of btpDre uses it, and the later click on btpDespesas finds none, which counts as
    // closing the list.
    services.answerPick(2);

    EXPECT_EQ(ui::gesture::click(screen.btpDre), ui::Outcome::Done);

    // Must hold before the first request is read, as indexing an empty vector is undefined.
    ASSERT_EQ(services.pickRequests().size(), 1u);
    const ui::PickRequest& pick = services.pickRequests()[0];
    EXPECT_EQ(pick.title, "Demonstração de Resultado");
    EXPECT_EQ(pick.columnTitles, (std::vector<std::string>{"Código", "Nome"}));
    EXPECT_EQ(pick.rows.size(), 5u);
    EXPECT_EQ(screen.medDre.Text(), "03");
    EXPECT_EQ(screen.edtNmDre.Text(), "Demonstração do Resultado");
    // The neighbours were filled with codes other than the picked one, so a pick written to the
    // wrong row would show here. The expenses row was left blank for the same reason.
    EXPECT_EQ(screen.medAtivo.Text(), "01");
    EXPECT_EQ(screen.edtNmAtivo.Text(), "Balanço Patrimonial - Ativo");
    EXPECT_EQ(screen.medPassivo.Text(), "05");
    EXPECT_EQ(screen.edtNmPassivo.Text(), "Lucros ou Prejuízos Acumulados");
    EXPECT_TRUE(lib::EmptyString(screen.medDespesas.Text()));
    EXPECT_EQ(screen.edtNmDespesas.Text(), "");

    // Closing the list without a pick changes nothing.
    EXPECT_EQ(ui::gesture::click(screen.btpDespesas), ui::Outcome::Done);
    EXPECT_TRUE(lib::EmptyString(screen.medDespesas.Text()));
}

TEST_F(StatementsTest, OnlyABlankCodeClearsTheNameAndABlankCodeAsksNothing) {
    TfrmDimeSC& screen = openExportScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    for (const Row& row : rowsOf(screen)) {
        SCOPED_TRACE(row.code.Name());
        // Picks the first type, which gives every row the same known name without typing a code.
        services.answerPick(0);
        ASSERT_EQ(ui::gesture::click(row.button), ui::Outcome::Done);
        ASSERT_EQ(ui::gesture::focus(row.code), ui::Outcome::Done);
        row.code.SelectAll();
        // The field is not left after the "4", so no lookup has run and the name still belongs to
        // the picked code. The name follows the code on leaving, not on each key.
        ASSERT_EQ(ui::gesture::typeText(row.code, "4"), ui::Outcome::Done);
        EXPECT_EQ(row.name.Text(), "Balanço Patrimonial - Ativo");
        row.code.SelectAll();
        // Emptying the field is the exception: the name goes at once, while the focus is still on
        // the code.
        ASSERT_EQ(ui::gesture::pressKey(row.code, ui::VK_DELETE), ui::Outcome::Done);
        EXPECT_EQ(row.name.Text(), "");
    }
    // Leaving blank fields asks the server nothing: it is gone, and nothing fails.
    stopServer();
    // Drops the log of the picks above, so that the final checks cover only the moves through the
    // blank fields.
    services.clear();
    for (const Row& row : rowsOf(screen)) {
        ASSERT_EQ(ui::gesture::focus(row.code), ui::Outcome::Done);
        EXPECT_EQ(ui::gesture::tab(screen), ui::Outcome::Done);
    }
    EXPECT_TRUE(services.failures().empty());
    EXPECT_TRUE(services.errors().empty());
}

// At export the focus is elsewhere; a failing asset lookup brings it back to the asset field.
TEST_F(StatementsTest, TheAssetCheckTakesTheFocusBackOnAFailingServer) {
    TfrmDimeSC& screen = openDemoScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    // Setting the text directly skips the exit check, so the first lookup of this code happens
    // during the export.
    screen.medAtivo.setText("01");
    screen.medCdLivroMag.setText(""); // so the book asks nothing of the server
    // The focus must start away from the asset field, or finding it there at the end would prove
    // nothing.
    ASSERT_EQ(ui::gesture::focus(screen.edtNmArquivo), ui::Outcome::Done);
    // Stopped only after the screen is open and filled, so that the asset lookup is the request
    // that fails.
    stopServer();

    // Failed stands for an error that escaped the handler and is logged under failures. A check
    // that refuses a value shows its message and gives Aborted instead, as in the next test.
    EXPECT_EQ(exportClick(), ui::Outcome::Failed);

    EXPECT_EQ(services.failures().size(), 1u);
    EXPECT_TRUE(screen.medAtivo.Focused());
}

// With the box ticked the click checks the statements after the book, the first failure ending it.
TEST_F(StatementsTest, TheExportChecksTheStatementsInTheirOrder) {
    TfrmDimeSC& screen = openDemoScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    struct Case {
        const char* ativo;
        const char* passivo;
        const char* dre;
        const char* despesas;
        const char* month; // mmyyyy, "" for blank
        std::string error;
        ui::TWinControl* focus;
    };
    // Each case gets a little further than the one before, so the check it names is the first to
    // fail. With "01", "02" and a blank third code, for example, assets and liabilities pass and
    // the result statement is reported. Two spaces count as blank, whereas "09" is filled in but
    // not registered.
    const Case cases[] = {
        {"  ", "  ", "  ", "  ", "", "Demonstrativo referente ao Ativo deve ser informado.",
         &screen.medAtivo},
        {"09", "  ", "  ", "  ", "", "Demonstrativo não cadastrado.", &screen.medAtivo},
        {"01", "  ", "  ", "  ", "", "Demonstrativo referente ao Passivo deve ser informado.",
         &screen.medPassivo},
        {"01", "02", "  ", "  ", "",
         "Demonstrativo referente ao Demonstrativo de Resultado deve ser informado.", &screen.medDre},
        {"01", "02", "03", "  ", "",
         "Demonstrativo referente ao Detalhamento das Despesas deve ser informado.", &screen.medDespesas},
        {"01", "02", "03", "04", "", "Data de referência contábil deve ser informada.", &screen.depDtContab},
        {"01", "02", "03", "04", "132009", "'13/2009' não é uma data válida.", &screen.depDtContab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // All five fields are set on each pass because the cases share one screen. Direct setting
        // also keeps the exit checks from reporting an error before the export does.
        screen.medAtivo.setText(c.ativo);
        screen.medPassivo.setText(c.passivo);
        screen.medDre.setText(c.dre);
        screen.medDespesas.setText(c.despesas);
        // The text has no slash: "132009" is read as month 13 of 2009 and appears as 13/2009 in
        // the message.
        screen.depDtContab.setText(c.month);
        services.clear();

        EXPECT_EQ(exportClick(), ui::Outcome::Aborted);

        EXPECT_EQ(services.errors(), std::vector<std::string>{c.error});
        EXPECT_TRUE(c.focus->Focused());
        // A refused export must leave the output folder empty as well as show its message.
        EXPECT_TRUE(fileNames(outputDir).empty());
    }
}

// Only the asset code is asked of the server again at export: an unregistered liabilities code that was
// never left passes, and the four codes go out trimmed with the last day of the accounting month.
TEST_F(StatementsTest, TheExportSendsTheFlagTheTrimmedCodesAndTheAccountingMonth) {
    TfrmDimeSC& screen = openScriptedScreen();
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    // The asset code goes out as "01" because its check pads it, while the result code "3 " is
    // only trimmed and goes out as "3". The difference shows which code the export check touches.
    screen.medAtivo.setText("1 ");
    screen.medPassivo.setText("99");
    screen.medDre.setText("3 ");
    screen.medDespesas.setText("04");
    // February of a leap year, so the last day sent has to be worked out: 1 February 2008 becomes
    // 29 February.
    screen.depDtContab.SetDate({2008, 2, 1});
    // The order of the two cases matters. The ticked export leaves the padded "01" in the asset
    // field, and the unticked one then sends that text without checking it.
    struct Case {
        bool checked;
        const char* flag;
        const char* ativo;
        const char* dre;
    };
    // Unchecked, nothing is checked and the values still go out as they stand.
    for (const Case& c : {Case{true, "S", "01", "3"}, Case{false, "N", "01", "3"}}) {
        // A click toggles the box, so it is made only when the state differs. The first pass finds
        // it ticked already.
        if (screen.chkBalancoPat.Checked() != c.checked) {
            ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
        }
        scripted.script({answer(registroReply("OK", linesPacket({"x"}), serverDir(), "N", ""))});
        services.clear();

        EXPECT_EQ(exportClick(), ui::Outcome::Done);

        const auto calls = scripted.calls();
        // Exactly one request is expected on each pass, and this must hold before its parameters
        // are read by index.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0][registro::BalancoPat].asString(), c.flag);
        EXPECT_EQ(calls[0][registro::Ativo].asString(), c.ativo);
        EXPECT_EQ(calls[0][registro::Passivo].asString(), "99");
        EXPECT_EQ(calls[0][registro::Dre].asString(), c.dre);
        EXPECT_EQ(calls[0][registro::Despesas].asString(), "04");
        EXPECT_EQ(calls[0][registro::DataContabil].asDate(), (data::Date{2008, 2, 29}));
        EXPECT_EQ(services.infos().size(), 1u);
    }
    // The asset field was never left, so the name can only have come from the check made by the
    // ticked export. The unticked export did not clear it.
    EXPECT_EQ(screen.edtNmAtivo.Text(), "Balanço Patrimonial - Ativo");
}

} // namespace
} // namespace dimesc::testing
