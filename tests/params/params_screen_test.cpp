// The parameters screen against the reference server over loopback: a user opens it from the export
// screen, fills, confirms or cancels it, and the record lands (or not) in the server's database.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "params/Cli_fis06210.h"
#include "params/code_tables.h"
#include "params/param_values.h"
#include "support/module_fixture.h"

namespace dimesc {
namespace {

using ui::Outcome;
namespace gesture = ui::gesture;
namespace p = contract::param;

using Record = std::vector<std::string>; // the fourteen fields in record order

// The company with a stored record in the demo data, and one without.
constexpr const char* StoredCompany = "01";
constexpr const char* StoredRegistration = "251234567";
constexpr const char* NewCompany = "03";
constexpr const char* NewRegistration = "254567890";

// What the user picks in the ten lists (item indexes), and the codes they store.
constexpr int Picks[10] = {0, 3, 1, 2, 2, 0, 2, 1, 1, 10};
// Codes are not item positions: item 3 of the second list stores "7" and item 10 of the last
// stores "901". Entry i belongs to list i and lands in record field i + 4, after the company,
// registration, due class and number of workers.
const Record PickedCodes = {"1", "7", "2", "3", "3", "1", "3", "2", "2", "901"};

// A test usually chooses a company, opens the parameters screen with a script that acts as the
// user, and then looks at the result from outside: the database read directly, the module's
// parameter values, and the messages and windows that the services recorded.
class ParamsScreen : public testing::ModuleFixture {
  protected:
    // The export screen with a tax, a company and (when given) a registration typed in like a user.
    TfrmDimeSC& chooseCompany(const std::string& company, const std::string& registration) {
        // An empty registration is not typed at all, which leaves the field as the export screen
        // has it. The recorded failures are printed with a failed step because the outcome alone
        // does not say what went wrong.
        TfrmDimeSC& screen = openExportScreen();
        EXPECT_EQ(typeAndTab(screen.medCdImposto, "01"), Outcome::Done);
        EXPECT_EQ(typeAndTab(screen.medCdEmpresa, company), Outcome::Done)
            << ::testing::PrintToString(services.failures());
        if (!registration.empty()) {
            EXPECT_EQ(typeAndTab(screen.edtNrInscricao, registration), Outcome::Done)
                << ::testing::PrintToString(services.failures());
        }
        return screen;
    }

    // Clicks the parameters button; the script drives the modal screen while it is open.
    void openParams(TfrmDimeSC& screen, const std::function<void(TfrmParamDimeSc&)>& script) {
        // Set by the script and checked after the click. Without it, a screen that did not open
        // would skip all the checks inside the script and the test would pass.
        bool ran = false;
        // The script has to be registered before the click, since it runs while the click is still
        // in progress. It may capture locals by reference for the same reason.
        services.scriptModal([&](ui::TForm& form) {
            ran = true;
            // If some other modal form appears, the assertion leaves the lambda before the
            // caller's script can touch the wrong screen.
            auto* params = dynamic_cast<TfrmParamDimeSc*>(&form);
            ASSERT_NE(params, nullptr);
            script(*params);
        });
        EXPECT_EQ(gesture::click(screen.sbtParam), Outcome::Done)
            << ::testing::PrintToString(services.failures());
        EXPECT_TRUE(ran) << "the parameters screen did not open";
    }

    // This order is shared with Picks, PickedCodes, codeLists() and the last ten fields of the
    // record. Moving one entry here would pair lists with the wrong codes.
    std::vector<ui::TComboBox*> lists(TfrmParamDimeSc& form) {
        return {&form.cbbTipoDeclaracao, &form.cbbRegime,     &form.cbbConsolidada, &form.cbbCentralizada,
                &form.cbbMovimento,      &form.cbbTributario, &form.cbbEscContabil, &form.cbbIncentivoFiscal,
                &form.cbbInventario,     &form.cbbTpAtividade};
    }

    // The two edits come first and the ten lists after them, twelve texts in the order of
    // paramValues(), so the two results can be compared directly.
    std::vector<std::string> shownTexts(TfrmParamDimeSc& form) {
        std::vector<std::string> texts{form.edtClasVenc.Text(), form.edtNmTrab.Text()};
        for (ui::TComboBox* list : lists(form)) {
            texts.push_back(list->Text());
        }
        return texts;
    }

    // The strings are copied out of the module's variables, so the result is a snapshot that a
    // later opening of the screen does not change.
    std::vector<std::string> paramValues() {
        std::vector<std::string> values;
        for (int i = 0; i < ParamValueCount; ++i) {
            values.push_back(*paramValuesInOrder()[i]);
        }
        return values;
    }

    // The user types the two edits (leaving the due class, so it is adjusted) and picks the ten lists.
    void fillAll(TfrmParamDimeSc& form, const std::string& classe, const std::string& numTrab) {
        // A failed assertion here returns from fillAll() alone; the calling script goes on, and
        // the test is still marked as failed.
        ASSERT_EQ(typeInto(form.edtClasVenc, classe), Outcome::Done);
        ASSERT_EQ(typeInto(form.edtNmTrab, numTrab), Outcome::Done);
        const auto all = lists(form);
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(gesture::selectItem(*all[i], Picks[i]), Outcome::Done) << all[i]->Name();
        }
    }

    // Reads the table through its own database handle, so the answer shows what the server really
    // stored and not what the screen holds. No row for the pair gives an empty optional, which
    // differs from a record of empty strings.
    std::optional<Record> storedRecord(const std::string& company, const std::string& registration) {
        server::Database db(dbPath);
        server::Statement stmt(db, "SELECT " + columns() +
                                       " FROM PARAMDIMESC WHERE CDEMPRESA = ?1 AND "
                                       "CDINSCRICAO = ?2");
        stmt.bind(1, company).bind(2, registration);
        if (!stmt.step()) {
            return std::nullopt;
        }
        Record record;
        // Column i is field i, because columns() lists the names in the order of the contract's
        // record.
        for (int i = 0; i < static_cast<int>(p::Record.size()); ++i) {
            record.emplace_back(stmt.text(i));
        }
        return record;
    }

    // Writes a row behind the server's back, which lets a test store codes that the screen itself
    // would not produce. The record must have as many values as columns() has names.
    void storeRecord(const Record& record) {
        server::Database db(dbPath);
        std::string marks;
        for (std::size_t i = 1; i <= record.size(); ++i) {
            // Builds the numbered placeholders: the first turn gives "?1", the second appends ",
            // ?2", and fourteen fields end with "?14".
            marks += (i == 1 ? "?" : ", ?") + std::to_string(i);
        }
        // Replacing lets the cases of one test reuse the same company and registration without
        // deleting the previous row.
        server::Statement stmt(db, "INSERT OR REPLACE INTO PARAMDIMESC (" + columns() + ") VALUES (" + marks +
                                       ")");
        for (std::size_t i = 0; i < record.size(); ++i) {
            // Placeholders count from 1 while the record counts from 0.
            stmt.bind(static_cast<int>(i + 1), record[i]);
        }
        stmt.run();
    }

    // Shared by the reading and the writing statement, so both follow the contract's field order
    // and a value cannot land under another column's name.
    static std::string columns() {
        std::string list;
        for (const p::Field& field : p::Record) {
            list += (list.empty() ? "" : ", ") + std::string(field.name);
        }
        return list;
    }

    // With four leading fields before the codes, index 5 is the regime ("7" when filled by
    // fillAll) and index 12 the inventory ("2"). Tests that change one choice patch these
    // positions.
    static Record expectedRecord(const std::string& company, const std::string& registration,
                                 const std::string& classe, const std::string& numTrab) {
        Record record{company, registration, classe, numTrab};
        record.insert(record.end(), PickedCodes.begin(), PickedCodes.end());
        return record;
    }

    // Counts the log entries of one kind, such as "wait" or "modal", since the last
    // services.clear(). Tests clear the log first when they want the count for a single action.
    int count(const std::string& kind) {
        int n = 0;
        for (const auto& entry : services.log()) {
            n += entry.kind == kind ? 1 : 0;
        }
        return n;
    }
};

TEST_F(ParamsScreen, LayoutFollowsTheRowsWithTheCodeListsAndTabOrder) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        EXPECT_EQ(form.Caption(), "Parâmetros Gerais - DIME -SC");
        EXPECT_EQ(form.lblCodTela.Caption(), "FIS06210");
        EXPECT_EQ(form.ClientWidth(), 696);
        EXPECT_EQ(form.ClientHeight(), 342);
        EXPECT_EQ(form.HelpContext(), 10911600);
        EXPECT_FALSE(form.OnDestroy);
        EXPECT_EQ(form.grbDadosRel.Width(), 641);
        EXPECT_EQ(form.grbDadosRel.Height(), 342);
        EXPECT_FALSE(form.dbeEmpresa.Enabled());
        EXPECT_EQ(form.dbeEmpresa.Color(), ui::cl3DLight);
        EXPECT_EQ(form.dbeEmpresa.Width(), 308);
        EXPECT_EQ(form.edtClasVenc.Width(), 43);
        EXPECT_EQ(form.edtNmTrab.Width(), 100);
        EXPECT_EQ(form.cbbTipoDeclaracao.Width(), 471);

        // The row refers to the form's own controls, so the table is usable only inside the
        // script, while the form exists.
        struct Row {
            ui::TLabel& label;
            const char* caption;
            ui::TWinControl& control;
            int top;
        };
        const Row rows[] = {
            {form.lblEmpresa, "Empresa", form.dbeEmpresa, 14},
            {form.lblClasVenc, "Classe de Vencimento", form.edtClasVenc, 41},
            {form.lblTrab, "Número de trabalhadores", form.edtNmTrab, 63},
            {form.lblTipoDeclaracao, "Tipo de Declaração", form.cbbTipoDeclaracao, 87},
            {form.lblRegime, "Regime de Apuração", form.cbbRegime, 110},
            {form.lblConsolidada, "Apuração Consolidada", form.cbbConsolidada, 133},
            {form.lblCentralizada, "Apuração Centralizada", form.cbbCentralizada, 155},
            {form.lblMovimento, "Movimento", form.cbbMovimento, 178},
            {form.lblTributario, "Substituto Tributário", form.cbbTributario, 201},
            {form.lblEscContabil, "Escrita Contábil", form.cbbEscContabil, 224},
            {form.lblIncentivoFiscal, "Incentivo Fiscal", form.cbbIncentivoFiscal, 247},
            {form.lblInventario, "Gerar Inventário", form.cbbInventario, 269},
            {form.lblTpAtividade, "Tipo de Atividade", form.cbbTpAtividade, 294},
        };
        // Collected from the table while its rows are checked, so the expected tab order is the
        // visual order from top to bottom.
        std::vector<ui::TWinControl*> expectedOrder;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.control.Name());
            EXPECT_EQ(row.label.Caption(), row.caption);
            EXPECT_EQ(row.label.Font(), (ui::TFont{true, 8}));
            EXPECT_EQ(row.label.Left(), 6);
            EXPECT_EQ(row.control.Left(), 162);
            EXPECT_EQ(row.control.Top(), row.top);
            // Compared by address, to leave out the company box: it is disabled, has another
            // colour and cannot take the focus.
            if (&row.control != &form.dbeEmpresa) {
                EXPECT_EQ(row.control.Color(), ui::clInfoBk);
                expectedOrder.push_back(&row.control);
            }
        }
        const auto& codes = codeLists();
        const auto all = lists(form);
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Matching the names first shows that list i and code table i belong together;
            // otherwise the comparison of items could pass or fail for the wrong pair.
            EXPECT_EQ(all[i]->Name(), codes[i]->control);
            EXPECT_EQ(all[i]->Style(), ui::csDropDownList);
            EXPECT_EQ(all[i]->Items(), codes[i]->items);
        }
        EXPECT_EQ(form.edtClasVenc.MaxLength(), 5);
        EXPECT_EQ(form.edtNmTrab.MaxLength(), 5);
        // Tab runs through the inputs row by row, starting in the due class (the company box is disabled).
        EXPECT_EQ(form.ActiveControl(), &form.edtClasVenc);
        // Starts at 1 because the first input already has the focus when the screen opens. Each
        // Tab must advance by exactly one input.
        for (std::size_t i = 1; i < expectedOrder.size(); ++i) {
            ASSERT_EQ(gesture::tab(form), Outcome::Done);
            EXPECT_EQ(form.ActiveControl(), expectedOrder[i]);
        }
    });
}

// The screen is opened twice for the same pair. The first confirm has no row to start from and
// must insert; the second loads that row back and must send a modify with the old and the new
// values.
TEST_F(ParamsScreen, NewPairInsertsThenReopensWithStoredChoicesAndAChangeIsSentAsAModify) {
    TfrmDimeSC& screen = chooseCompany(NewCompany, NewRegistration);
    // Guards the premise: if the demo data held a record for this pair, the first confirm would
    // not be an insert.
    ASSERT_FALSE(storedRecord(NewCompany, NewRegistration));

    openParams(screen, [&](TfrmParamDimeSc& form) {
        EXPECT_EQ(form.dbeEmpresa.Text(), "03 - Transportes Serra Geral Ltda");
        // Twelve empty strings, one for each input: without a record nothing is preselected.
        EXPECT_EQ(shownTexts(form), std::vector<std::string>(12));
        EXPECT_TRUE(form.cdsParam.IsEmpty());
        // The script runs after the load, and by then the wait window must be gone.
        EXPECT_FALSE(services.waitShowing());

        fillAll(form, "3", "12");
        EXPECT_EQ(form.edtClasVenc.Text(), "00003"); // adjusted when the user left it
        ASSERT_EQ(gesture::pressKey(form, ui::VK_RETURN), Outcome::Done);
        EXPECT_FALSE(form.Visible());
        // The form is hidden but still alive until the script returns, so its dataset can be read
        // here. After openParams() it has been freed.
        const data::DeltaPacket delta = form.cdsParam.Delta();
        ASSERT_EQ(delta.changes.size(), 1u);
        EXPECT_EQ(delta.changes[0].op, data::ChangeOp::Insert);
    });
    EXPECT_TRUE(services.errors().empty());
    EXPECT_TRUE(services.failures().empty());
    EXPECT_FALSE(services.waitShowing());
    EXPECT_EQ(storedRecord(NewCompany, NewRegistration),
              expectedRecord(NewCompany, NewRegistration, "00003", "12"));
    // The module receives the full item texts, while the database holds just their codes: the
    // regime is "7 - Bares, Restaurantes e Similares" here and "7" in the record.
    EXPECT_EQ(paramValues(),
              (std::vector<std::string>{"00003", "12", "1 - Normal", "7 - Bares, Restaurantes e Similares",
                                        "2 - É estabelecimento consolidador",
                                        "3 - É estabelecimento centralizado", "3 - Com movimento", "1 - Sim",
                                        "3 - Sim, dados informados no estabelecimento principal", "2 - Não",
                                        "2 - Não", cbbTpAtividadeList().items[10]}));
    EXPECT_EQ(frmParamDimeSc, nullptr); // freed after closing; the exported pointer does not dangle

    openParams(screen, [&](TfrmParamDimeSc& form) {
        // Loading turns the stored codes back into the item texts, so the reopened screen must
        // show exactly what the first confirm handed over.
        EXPECT_EQ(shownTexts(form), paramValues());
        ASSERT_EQ(gesture::selectItem(form.cbbRegime, 0), Outcome::Done);
        ASSERT_EQ(gesture::click(form.sbtConfirma), Outcome::Done);
        const data::DeltaPacket delta = form.cdsParam.Delta();
        ASSERT_EQ(delta.changes.size(), 1u);
        EXPECT_EQ(delta.changes[0].op, data::ChangeOp::Modify);
        // Position 5 is the regime. The old value "7" comes from the first save, and picking item
        // 0 makes the new value "1".
        EXPECT_EQ(delta.changes[0].oldRow[5], data::Cell{"7"});
        EXPECT_EQ(delta.changes[0].newRow[5], data::Cell{"1"});
    });
    // Field 5 alone differs from the first save, which shows that a modify leaves the other
    // thirteen fields as they were.
    Record changed = expectedRecord(NewCompany, NewRegistration, "00003", "12");
    changed[5] = "1";
    EXPECT_EQ(storedRecord(NewCompany, NewRegistration), changed);
    EXPECT_EQ(stTipoRegime, "1 - Simples");
    EXPECT_TRUE(services.failures().empty());
}

TEST_F(ParamsScreen, ConfirmOfAnUnchangedRecordSendsItsDelta) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    // Read before the screen opens, as the measure for the comparison after the confirm.
    const std::optional<Record> before = storedRecord(StoredCompany, StoredRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        ASSERT_EQ(gesture::pressKey(form, ui::VK_RETURN), Outcome::Done);
        EXPECT_FALSE(form.Visible());
        const data::DeltaPacket delta = form.cdsParam.Delta();
        ASSERT_EQ(delta.changes.size(), 1u);
        EXPECT_EQ(delta.changes[0].op, data::ChangeOp::Modify);
        // The confirm records a change even though both rows are equal, so an unchanged screen
        // still makes a round trip to the server.
        EXPECT_EQ(delta.changes[0].newRow, delta.changes[0].oldRow);
    });
    EXPECT_EQ(storedRecord(StoredCompany, StoredRegistration), before);
    EXPECT_TRUE(services.failures().empty());

    // The send is real: with the server gone the same confirm fails and the screen stays open.
    openParams(screen, [&](TfrmParamDimeSc& form) {
        // Stopped after the screen has loaded, so the failure counted below belongs to the save
        // and not to the load.
        stopServer();
        EXPECT_EQ(gesture::pressKey(form, ui::VK_RETURN), Outcome::Failed);
        EXPECT_TRUE(form.Visible());
        EXPECT_EQ(services.failures().size(), 1u);
        startServer();
        ASSERT_EQ(gesture::pressKey(form, ui::VK_ESCAPE), Outcome::Done);
    });
}

// After a failed save the entered row must survive as a pending insert. A further edit is folded
// into it, and the next confirm sends the whole row.
TEST_F(ParamsScreen, FailedSendKeepsTheScreenOpenWithTheRowPostedAndTheNextConfirmResends) {
    TfrmDimeSC& screen = chooseCompany(NewCompany, NewRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        fillAll(form, "3", "12");
        stopServer();
        EXPECT_EQ(gesture::click(form.sbtConfirma), Outcome::Failed);
        EXPECT_EQ(services.failures().size(), 1u);
        EXPECT_TRUE(form.Visible());
        // The wait window shown around the save has to close on the failure path too, or it would
        // cover the screen the user must go on with.
        EXPECT_FALSE(services.waitShowing());
        // Browse state with one pending change means that the row was posted locally before the
        // send failed; nothing is left half edited.
        EXPECT_EQ(form.dtsParam.State(), data::dsBrowse);
        EXPECT_EQ(form.cdsParam.ChangeCount(), 1);

        startServer();
        // Moves the inventory from item 1 to item 0, so its code goes from "2" to "1". The stored
        // record can then tell the second attempt from the first.
        ASSERT_EQ(gesture::selectItem(form.cbbInventario, 0), Outcome::Done);
        EXPECT_EQ(gesture::click(form.sbtConfirma), Outcome::Done);
        EXPECT_FALSE(form.Visible());
        // One row, inserted, carrying the change made after the failure.
        const data::DeltaPacket delta = form.cdsParam.Delta();
        ASSERT_EQ(delta.changes.size(), 1u);
        // Still an insert: the server has not seen the row yet, so sending the later edit as a
        // modify would refer to a record that does not exist.
        EXPECT_EQ(delta.changes[0].op, data::ChangeOp::Insert);
    });
    Record expected = expectedRecord(NewCompany, NewRegistration, "00003", "12");
    // Index 12 is the inventory, the one field changed between the two attempts.
    expected[12] = "1";
    EXPECT_EQ(storedRecord(NewCompany, NewRegistration), expected);
    // The one failure is that of the first attempt; the second confirm added none.
    EXPECT_EQ(services.failures().size(), 1u);
    EXPECT_FALSE(services.waitShowing());
}

TEST_F(ParamsScreen, EveryWayOfClosingWithoutConfirmSendsNothingButHandsTheShownTextsOver) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    const std::optional<Record> before = storedRecord(StoredCompany, StoredRegistration);
    ASSERT_TRUE(before);

    // Each closer takes the form as an argument because every opening is given to its script as a
    // form of its own.
    const std::pair<const char*, std::function<Outcome(TfrmParamDimeSc&)>> closers[] = {
        {"Escape", [](TfrmParamDimeSc& form) { return gesture::pressKey(form, ui::VK_ESCAPE); }},
        {"cancel button", [](TfrmParamDimeSc& form) { return gesture::click(form.sbtCancel); }},
        {"close button", [](TfrmParamDimeSc& form) { return gesture::closeForm(form); }},
    };
    // Drops what choosing the company logged, so the count of wait windows at the end covers the
    // three openings below.
    services.clear();
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        // Without this, the values handed over by the previous closer would satisfy the checks
        // even if the present one handed over nothing.
        clearParamValues();
        openParams(screen, [&](TfrmParamDimeSc& form) {
            ASSERT_EQ(gesture::selectItem(form.cbbRegime, 4), Outcome::Done);
            ASSERT_EQ(typeInto(form.edtNmTrab, "7"), Outcome::Done);
            EXPECT_EQ(close(form), Outcome::Done);
            EXPECT_FALSE(form.Visible());
            // The choice and the typed digit were not left in the dataset as a pending change, so
            // there is nothing that could be sent.
            EXPECT_EQ(form.cdsParam.ChangeCount(), 0);
        });
        EXPECT_EQ(storedRecord(StoredCompany, StoredRegistration), before);
        // The regime shows an abandoned choice being handed over. The due class and the activity
        // below were not touched and come through as loaded.
        EXPECT_EQ(stTipoRegime, cbbRegimeList().items[4]);
        EXPECT_EQ(stNumTrab, "257"); // the stored "25" with the typed digit after it
        EXPECT_EQ(stClasse, "00001");
        EXPECT_EQ(stTpAtividade, cbbTpAtividadeList().items[0]);
    }
    EXPECT_EQ(count("wait"), 3); // the three loads; no save
    EXPECT_TRUE(services.failures().empty());
}

TEST_F(ParamsScreen, ConfirmReportsOnlyTheFirstBlankInputInFixedOrderAndLeavesTheRecordAlone) {
    TfrmDimeSC& screen = chooseCompany(NewCompany, NewRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        // One round of the test: the input that should be reported, the exact message, and the
        // action that fills it so that the next confirm gets one input further.
        struct Step {
            ui::TWinControl& control;
            const char* message;
            std::function<void()> fill;
        };
        // Returns an action that keeps a reference to the form's own list and picks its first item
        // when called. It must not outlive the form.
        const auto pick = [](ui::TComboBox& list) { return [&list] { gesture::selectItem(list, 0); }; };
        // The messages are spelled out because they cannot be derived from the labels: the ending
        // varies between "informado" and "informada", and the list labelled "Gerar Inventário" is
        // reported as "Inventário fiscal".
        const Step steps[] = {
            {form.edtClasVenc, "Classe de Vencimento deve ser informado.",
             [&] { gesture::typeText(form.edtClasVenc, "1"); }},
            {form.edtNmTrab, "Número de trabalhadores deve ser informado.",
             [&] { gesture::typeText(form.edtNmTrab, "1"); }},
            {form.cbbTipoDeclaracao, "Tipo de Declaração deve ser informada.", pick(form.cbbTipoDeclaracao)},
            {form.cbbRegime, "Regime de Apuração deve ser informado.", pick(form.cbbRegime)},
            {form.cbbConsolidada, "Apuração Consolidada deve ser informada.", pick(form.cbbConsolidada)},
            {form.cbbCentralizada, "Apuração Centralizada deve ser informada.", pick(form.cbbCentralizada)},
            {form.cbbMovimento, "Movimento deve ser informado.", pick(form.cbbMovimento)},
            {form.cbbTributario, "Substituto Tributário deve ser informado.", pick(form.cbbTributario)},
            {form.cbbEscContabil, "Escrita contábil deve ser informada.", pick(form.cbbEscContabil)},
            {form.cbbIncentivoFiscal, "Incentivo Fiscal deve ser informado.", pick(form.cbbIncentivoFiscal)},
            {form.cbbInventario, "Inventário fiscal deve ser informado.", pick(form.cbbInventario)},
            {form.cbbTpAtividade, "Tipo de Atividade deve ser informado.", pick(form.cbbTpAtividade)},
        };
        // The focus starts away from the due class, so the report must move it there.
        ASSERT_EQ(gesture::focus(form.cbbTpAtividade), Outcome::Done);
        // In round i the first i inputs are filled and the rest are blank, so each round checks
        // both that filled inputs are accepted and that the earliest blank one is named.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.control.Name());
            // Cleared in each round, so the comparison with a list of one message also proves that
            // the later blanks were not reported.
            services.clear();
            // Aborted, not Failed: the check stops the confirm with a message to the user, and no
            // failure is recorded.
            EXPECT_EQ(gesture::click(form.sbtConfirma), Outcome::Aborted);
            EXPECT_EQ(services.errors(), std::vector<std::string>{step.message});
            EXPECT_EQ(form.ActiveControl(), &step.control);
            EXPECT_TRUE(form.Visible());
            // The dataset is still browsing and empty, so the check runs before a row is begun. A
            // cancelled attempt leaves nothing to undo.
            EXPECT_EQ(form.dtsParam.State(), data::dsBrowse);
            EXPECT_TRUE(form.cdsParam.IsEmpty());
            // A save would show the wait window; none in the log means that the confirm stopped
            // before it.
            EXPECT_EQ(count("wait"), 0);
            step.fill();
        }
        // With the last blank filled, the same click goes through.
        EXPECT_EQ(gesture::click(form.sbtConfirma), Outcome::Done);
        EXPECT_FALSE(form.Visible());
    });
    EXPECT_TRUE(storedRecord(NewCompany, NewRegistration));
}

// Twelve inputs and two keys give 24 openings. The stored company is used because its inputs are
// filled from the record, so Enter passes the check for blanks whichever input has the focus.
TEST_F(ParamsScreen, EnterConfirmsFromEveryInputAndEscapeCancels) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    const char* inputs[] = {"edtClasVenc",    "edtNmTrab",          "cbbTipoDeclaracao", "cbbRegime",
                            "cbbConsolidada", "cbbCentralizada",    "cbbMovimento",      "cbbTributario",
                            "cbbEscContabil", "cbbIncentivoFiscal", "cbbInventario",     "cbbTpAtividade"};
    for (const char* name : inputs) {
        for (const int key : {ui::VK_RETURN, ui::VK_ESCAPE}) {
            SCOPED_TRACE(std::string(name) + (key == ui::VK_RETURN ? " Enter" : " Escape"));
            services.clear();
            openParams(screen, [&](TfrmParamDimeSc& form) {
                // Looked up by name in each opening, since the form of the previous one is gone
                // and a reference to its controls would dangle.
                auto* control = dynamic_cast<ui::TWinControl*>(form.findControl(name));
                ASSERT_NE(control, nullptr);
                ASSERT_EQ(gesture::focus(*control), Outcome::Done);
                // The key goes to the focused input, not to the form, to show that neither edits
                // nor lists keep Enter or Escape for themselves.
                EXPECT_EQ(gesture::pressKey(*control, key), Outcome::Done);
                EXPECT_FALSE(form.Visible());
            });
            // Confirm shows the wait window a second time around the save; Escape only closes.
            EXPECT_EQ(count("wait"), key == ui::VK_RETURN ? 2 : 1);
        }
    }
    EXPECT_TRUE(services.errors().empty());
    EXPECT_TRUE(services.failures().empty());
}

// Enter confirms without the focus leaving the edit, so the adjustment that turns "3" into "00003"
// does not run: "42" is stored and handed over, not "00042".
TEST_F(ParamsScreen, DueClassConfirmedWithEnterIsSavedAndHandedOverAsTyped) {
    TfrmDimeSC& screen = chooseCompany(NewCompany, NewRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        fillAll(form, "3", "12");
        // fillAll() left "00003" in the edit. It already holds the five characters it may take, so
        // without clearing it no digit could be typed.
        form.edtClasVenc.Clear();
        ASSERT_EQ(typeInto(form.edtClasVenc, "42"), Outcome::Done);
        EXPECT_EQ(gesture::pressKey(form.edtClasVenc, ui::VK_RETURN), Outcome::Done);
        EXPECT_FALSE(form.Visible());
    });
    EXPECT_EQ(storedRecord(NewCompany, NewRegistration),
              expectedRecord(NewCompany, NewRegistration, "42", "12"));
    EXPECT_EQ(stClasse, "42");
}

// The regime is matched by its first character, the activity by its numeric value. A code without
// an item leaves the list blank in silence, while an activity that is not a number is also
// reported.
TEST_F(ParamsScreen, LoadRuleSelectsByStoredCodeAndReportsANonNumericActivity) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    const auto& regimes = cbbRegimeList().items;
    const auto& activities = cbbTpAtividadeList().items;
    struct Case {
        const char* regime;
        const char* activity;
        std::string regimeShown;
        std::string activityShown;
        const char* failure; // the host's error display, if any
    };
    // Regime codes have gaps, so "7" selects the fourth item and "9" the fifth, while "4" matches
    // none. For the activity, "01" and "001" equal "1"; "500" and "0000000000" match no item; an
    // empty one is blank without a report, but "x1" is reported.
    const Case cases[] = {
        {"1", "1", regimes[0], activities[0], nullptr},
        {"2", "01", regimes[1], activities[0], nullptr},
        {"3", "001", regimes[2], activities[0], nullptr},
        {"7", "500", regimes[3], "", nullptr},
        {"9", "", regimes[4], "", nullptr},
        {"2x", "502", regimes[1], activities[9], nullptr}, // only the first character counts
        {"4", "x1", "", "", "'x1' não é um valor inteiro válido."},
        {"", "901", "", activities[10], nullptr},
        // The value counts, not the digits: leading zeros of any length, a number too large for any item.
        {"1", "0000000001", regimes[0], activities[0], nullptr},
        {"1", "000000000000000000502", regimes[0], activities[9], nullptr},
        {"1", "12345678901234567890", regimes[0], "", nullptr},
        {"1", "0000000000", regimes[0], "", nullptr},
        {"1", "00000000001x", regimes[0], "", "'00000000001x' não é um valor inteiro válido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("regime '") + c.regime + "', activity '" + c.activity + "'");
        // The regime and the activity vary; the other fields stay fixed with values checked below,
        // such as declaration type "2" for item 1 and inventory "1" for item 0.
        storeRecord({StoredCompany, StoredRegistration, "00009", "31", "2", c.regime, "3", "1", "2", "3", "1",
                     "2", "1", c.activity});
        // Each case must see its own failures, not those of the case before.
        services.clear();
        openParams(screen, [&](TfrmParamDimeSc& form) {
            EXPECT_EQ(form.cbbRegime.Text(), c.regimeShown);
            EXPECT_EQ(form.cbbTpAtividade.Text(), c.activityShown);
            // The rest is filled whatever the activity holds.
            EXPECT_EQ(form.edtClasVenc.Text(), "00009");
            EXPECT_EQ(form.edtNmTrab.Text(), "31");
            EXPECT_EQ(form.cbbTipoDeclaracao.ItemIndex(), 1);
            EXPECT_EQ(form.cbbInventario.ItemIndex(), 0);
            EXPECT_FALSE(services.waitShowing());
            // Left with Escape because several cases have a blank list, which would stop a
            // confirm.
            ASSERT_EQ(gesture::pressKey(form, ui::VK_ESCAPE), Outcome::Done);
        });
        // Compared as a whole list, so a case without an expected failure must have recorded none,
        // and one with a failure exactly that one.
        EXPECT_EQ(services.failures(),
                  c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{});
    }
}

TEST_F(ParamsScreen, TheTwoEditsTakeDigitsBackspaceAndNothingElse) {
    TfrmDimeSC& screen = chooseCompany(NewCompany, NewRegistration);
    openParams(screen, [&](TfrmParamDimeSc& form) {
        for (ui::TEdit* edit : {&form.edtClasVenc, &form.edtNmTrab}) {
            SCOPED_TRACE(edit->Name());
            ASSERT_EQ(gesture::focus(*edit), Outcome::Done);
            // The characters are 32 bits wide so that "ç" is typed as a single character and not
            // as its separate bytes.
            for (const char32_t refused : {U'a', U'Z', U'-', U' ', U'.', U'ç'}) {
                EXPECT_EQ(gesture::typeChar(*edit, refused), Outcome::Refused);
            }
            // The outcome is Refused because the last two digits do not fit, yet the five before
            // them stay in the edit.
            EXPECT_EQ(gesture::typeText(*edit, "0123456"), Outcome::Refused); // at most five
            EXPECT_EQ(edit->Text(), "01234");
            EXPECT_EQ(gesture::pressKey(*edit, ui::VK_BACK), Outcome::Done);
            EXPECT_EQ(edit->Text(), "0123");
        }
        // Leaving the due class adjusts it, blank included; the number of workers is left as typed.
        form.edtClasVenc.setText("7");
        // Both edits are given the same text by program, so the different results below come from
        // leaving them and not from how they were filled.
        form.edtNmTrab.setText("7");
        // The loop above ended in the number of workers. The due class has to gain the focus
        // first, or there would be no leaving it to trigger the adjustment.
        ASSERT_EQ(gesture::focus(form.edtClasVenc), Outcome::Done);
        ASSERT_EQ(gesture::tab(form), Outcome::Done);
        EXPECT_EQ(form.edtClasVenc.Text(), "00007");
        ASSERT_EQ(gesture::tab(form), Outcome::Done);
        EXPECT_EQ(form.edtNmTrab.Text(), "7");
    });
}

TEST_F(ParamsScreen, ParametersButtonNeedsACompany) {
    TfrmDimeSC& screen = openExportScreen();
    // Opening the export screen may log entries of its own; the counts below are to cover the
    // click alone.
    services.clear();
    EXPECT_EQ(gesture::click(screen.sbtParam), Outcome::Aborted);
    // The two trailing spaces are part of the message and of the comparison.
    EXPECT_EQ(services.errors(), std::vector<std::string>{"Empresa deve ser informada.  "});
    // The click is aborted before the parameters screen is shown or a load is begun.
    EXPECT_EQ(count("modal"), 0);
    EXPECT_EQ(count("wait"), 0);
}

TEST_F(ParamsScreen, WithoutARegistrationTheRecordIsKeyedByAnEmptyOne) {
    TfrmDimeSC& screen = openExportScreen();
    // A single digit is enough: "3" is completed to "03", as the company text on the parameters
    // screen shows.
    ASSERT_EQ(typeAndTab(screen.medCdEmpresa, "3"), Outcome::Done);
    // Confirms the premise, that choosing this company does not fill in a registration by itself.
    ASSERT_EQ(screen.edtNrInscricao.Text(), "");
    openParams(screen, [&](TfrmParamDimeSc& form) {
        EXPECT_EQ(form.dbeEmpresa.Text(), "03 - Transportes Serra Geral Ltda");
        fillAll(form, "5", "8");
        ASSERT_EQ(gesture::pressKey(form, ui::VK_RETURN), Outcome::Done);
        // The key is sent as an empty string, not as a null. This matters for finding the row
        // again, because an SQL comparison with null does not match.
        EXPECT_EQ(form.cdsParam.Delta().changes.at(0).newRow[1], data::Cell{""});
    });
    EXPECT_EQ(storedRecord(NewCompany, ""), expectedRecord(NewCompany, "", "00005", "8"));
    // GetParam asks with the empty registration too: the saved choices come back.
    openParams(screen, [&](TfrmParamDimeSc& form) {
        EXPECT_EQ(form.edtClasVenc.Text(), "00005");
        // Item 10 is the last of Picks, saved as "901" and turned back into its position by the
        // load.
        EXPECT_EQ(form.cbbTpAtividade.ItemIndex(), 10);
    });
}

TEST_F(ParamsScreen, FailedLoadIsReportedAndTheScreenOpensEmptyWithoutAWaitWindow) {
    TfrmDimeSC& screen = chooseCompany(StoredCompany, StoredRegistration);
    // Stopped once the company has been chosen, so the export screen has what it needs and the
    // load of the record is the request that fails.
    stopServer();
    openParams(screen, [&](TfrmParamDimeSc& form) {
        EXPECT_EQ(services.failures().size(), 1u);
        EXPECT_FALSE(services.waitShowing());
        // The company text is there although the server is gone, so it does not depend on the
        // failed load.
        EXPECT_EQ(form.dbeEmpresa.Text(), "01 - Indústria de Móveis Catarinense Ltda");
        EXPECT_EQ(shownTexts(form), std::vector<std::string>(12));
    });
}

} // namespace
} // namespace dimesc
