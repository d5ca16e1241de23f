// Tax, company and registration on the export screen, typed and picked like a user over the demo data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "export_screen_fixture.h"

namespace dimesc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::Outcome;

using Rows = std::vector<std::vector<std::string>>;

// Types, tabs and clicks through the tax, company and registration fields, then compares texts,
// focus, recorded messages and pick lists with what the demo data should give. A tax that is found
// decides whether a registration is asked for and of which kind; the company then limits which
// registrations count. Messages, failures and pick requests gather in the shared services object,
// and a pick is answered before the click that asks for it. The parameter values are shared
// outside the screen, so tests fill them with a marker and look whether an edit emptied them.
// Where one test runs a table of cases, each case that types gets a fresh screen.
void setParamValues() {
    for (int i = 0; i < ParamValueCount; ++i) {
        *paramValuesInOrder()[i] = "1";
    }
}

// True only when not one value is left. After setParamValues a false result therefore means that
// at least one marker survived, not that all of them did.
bool paramValuesEmpty() {
    for (int i = 0; i < ParamValueCount; ++i) {
        if (!paramValuesInOrder()[i]->empty()) {
            return false;
        }
    }
    return true;
}

// Label, edit box and button are switched together, so a state in which only some of them follow
// the tax fails here.
void expectRegistrationEnabled(TfrmDimeSC& s, bool enabled) {
    EXPECT_EQ(s.lblInscricao.Enabled(), enabled);
    EXPECT_EQ(s.edtNrInscricao.Enabled(), enabled);
    EXPECT_EQ(s.btpInscricao.Enabled(), enabled);
}

// The texts are compared exactly, trailing blanks included. This first one has no trailing blank
// and is what the button holds until a state or municipal tax has been found.
const std::string NoRegistrationList = "Não há inscrição cadastrada para a empresa informada.";
const std::string NoStateList = "Não há inscrição estadual cadastrada para a empresa informada. ";
const std::string NoMunicipalList = "Não há inscrição municipal cadastrada para a empresa informada. ";
const std::string StateUnknown = "Inscrição estadual não cadastrada.  ";
const std::string MunicipalUnknown = "Inscrição municipal não cadastrada.  ";

// ---- The collecting-body indicator of the tax decides the registration ----

struct IndicatorCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and made
    // of letters, digits or underscores.
    std::string name;
    std::string tax; // typed with one digit
    std::string acronym;
    bool asksRegistration;
    // A member pointer, because the table is built before any screen exists; the test applies it
    // to the screen it has opened.
    data::TDataSource TfrmDimeSC::*source; // null: the button keeps having none
    std::string emptyError;
    // With company 01: a registration of the other kind, its message, then one of the kind asked for.
    std::string foreign;
    std::string unknown;
    std::string found;
    std::string title;
    Rows pickRows; // the pick list of company 01
    // Failed is for the tax that checks registrations but has given the button no data source: the
    // click gets as far as the query and then cannot show it.
    Outcome pickOutcome;
};

// GoogleTest finds this by argument lookup and prints the name on a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const IndicatorCase& c, std::ostream* os) {
    *os << c.name;
}

class IndicatorTest : public ExportScreenTest, public ::testing::WithParamInterface<IndicatorCase> {};

// One path for each kind of tax: leave tax and company, compare the controls, then either prove
// that the registration is out of reach or try a wrong number, a right one and the pick list.
TEST_P(IndicatorTest, DrivesTheRegistrationControlsTheCheckAndThePickList) {
    const IndicatorCase& c = GetParam();
    TfrmDimeSC& s = openExportScreen();
    ASSERT_EQ(typeAndTab(s.medCdImposto, c.tax), Outcome::Done);
    // Leaving the field pads the code, so a typed 1 reads 01 before it is looked up.
    EXPECT_EQ(s.medCdImposto.Text(), "0" + c.tax);
    EXPECT_EQ(s.edtNmImposto.Text(), c.acronym);
    ASSERT_EQ(typeAndTab(s.medCdEmpresa, "01"), Outcome::Done);

    expectRegistrationEnabled(s, c.asksRegistration);
    // The addresses are compared, so the button must point at this screen's own data source. The
    // null test comes first because a null member pointer cannot be applied.
    EXPECT_EQ(s.btpInscricao.DataSource, c.source ? &(s.*c.source) : nullptr);
    EXPECT_EQ(s.btpInscricao.EmptyError, c.emptyError);

    if (!c.asksRegistration) {
        // Tab skips the registration, and neither the check nor the pick list can run.
        EXPECT_EQ(focusedName(), "depMesInicial");
        // Even with the required flag the empty registration passes, since this tax asks for none.
        EXPECT_EQ(run([&] { s.Vd_Inscricao(true); }), Outcome::Done);
        EXPECT_EQ(ui::gesture::click(s.btpInscricao), Outcome::Refused);
        EXPECT_EQ(s.btpInscricao.Title, "Inscrição");
        EXPECT_THAT(services.errors(), IsEmpty());
        return;
    }

    EXPECT_EQ(focusedName(), "edtNrInscricao");
    // The number exists for company 01 but is of the other kind: 45821 is municipal, so a state
    // tax must not find it. The check aborts the Tab and the focus stays.
    EXPECT_EQ(typeAndTab(s.edtNrInscricao, c.foreign), Outcome::Aborted);
    EXPECT_THAT(services.errors(), ElementsAre(c.unknown));
    EXPECT_EQ(focusedName(), "edtNrInscricao");
    // The check on leaving the field has already set the title; no click on the button is needed
    // for it.
    EXPECT_EQ(s.btpInscricao.Title, c.title);
    EXPECT_EQ(retypeAndTab(s.edtNrInscricao, c.found), Outcome::Done);
    // Still the one message from the rejected number: the accepted one added none.
    EXPECT_EQ(services.errors().size(), 1u);
    EXPECT_EQ(focusedName(), "depMesInicial");

    // Drops the message of the rejected number, so what is recorded from here on belongs to the
    // click. The marker values are also set only now, because typing in the registration would
    // have emptied them.
    services.clear();
    setParamValues();
    services.answerPick(0);
    EXPECT_EQ(ui::gesture::click(s.btpInscricao), c.pickOutcome);
    EXPECT_EQ(s.btpInscricao.Title, c.title);
    if (c.pickOutcome != Outcome::Done) {
        // The handler listed the registrations, but the button has no list to show them in.
        EXPECT_EQ(s.registrationQuery().RecordCount(), static_cast<int>(c.pickRows.size()));
        EXPECT_EQ(services.failures().size(), 1u);
        // The failed pick leaves the typed number in place.
        EXPECT_EQ(s.edtNrInscricao.Text(), c.found);
        return;
    }
    ASSERT_EQ(services.pickRequests().size(), 1u);
    EXPECT_EQ(services.pickRequests()[0].title, c.title);
    EXPECT_EQ(services.pickRequests()[0].rows, c.pickRows);
    // Answer 0 takes the first row, and its first column goes into the field. For the state tax
    // 251234567 replaces 252987654 and the values are emptied; for the municipal tax 45821 is
    // picked over itself and they stay.
    EXPECT_EQ(s.edtNrInscricao.Text(), c.pickRows.front().front());
    // Picking the registration already there is no change of it.
    EXPECT_EQ(paramValuesEmpty(), c.pickRows.front().front() != c.found);
}

// The state and municipal rows use each other's registrations as the foreign number. Tax 5 is
// checked like a state tax, with the state message and title, yet on a new screen its button has
// neither source nor state text. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Indicators, IndicatorTest,
    ::testing::Values(
        IndicatorCase{"State", "1", "ICMS", true, &TfrmDimeSC::dtsInscrEstad, NoStateList, "45821",
                      StateUnknown, "252987654", "Inscrição Estadual",
                      Rows{{"251234567", "SC"}, {"252987654", "SC"}}, Outcome::Done},
        IndicatorCase{"Municipal", "2", "ISS", true, &TfrmDimeSC::dtsInscrMuni, NoMunicipalList, "251234567",
                      MunicipalUnknown, "45821", "Inscrição Municipal", Rows{{"45821"}}, Outcome::Done},
        IndicatorCase{
            "Federal", "3", "IPI", false, nullptr, NoRegistrationList, "", "", "", "", {}, Outcome::Done},
        IndicatorCase{
            "Empty", "4", "IRPJ", false, nullptr, NoRegistrationList, "", "", "", "", {}, Outcome::Done},
        IndicatorCase{"OtherLetter", "5", "DIFAL", true, nullptr, NoRegistrationList, "45821", StateUnknown,
                      "252987654", "Inscrição Estadual", Rows{{"251234567", "SC"}, {"252987654", "SC"}},
                      Outcome::Failed}),
    [](const ::testing::TestParamInfo<IndicatorCase>& row) { return row.param.name; });

using SelectionTest = ExportScreenTest;

// A registration belongs to one kind of tax, so a change of kind has to drop the number already
// typed and point the button at the other list.
TEST_F(SelectionTest, SwitchingFromAStateToAMunicipalTaxSwitchesTheRegistrationList) {
    TfrmDimeSC& s = openExportScreen();
    fillPeriod(s, "01/2009", "03/2009");
    ASSERT_EQ(typeAndTab(s.medCdImposto, "01"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.medCdEmpresa, "01"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.edtNrInscricao, "251234567"), Outcome::Done);
    // Set after the last field is typed, since those edits empty the values too and the check
    // below would then prove nothing about the tax.
    setParamValues();

    ASSERT_EQ(retypeAndTab(s.medCdImposto, "02"), Outcome::Done);

    EXPECT_EQ(s.edtNmImposto.Text(), "ISS");
    // 251234567 is a state number, which the municipal tax could not accept, so it may not stay in
    // the field.
    EXPECT_EQ(s.edtNrInscricao.Text(), "");
    EXPECT_TRUE(paramValuesEmpty());
    expectRegistrationEnabled(s, true);
    EXPECT_EQ(s.btpInscricao.DataSource, &s.dtsInscrMuni);
    EXPECT_EQ(s.btpInscricao.EmptyError, NoMunicipalList);

    services.answerPick(0);
    ASSERT_EQ(ui::gesture::click(s.btpInscricao), Outcome::Done);
    ASSERT_EQ(services.pickRequests().size(), 1u);
    const ui::PickRequest& pick = services.pickRequests()[0];
    EXPECT_EQ(pick.title, "Inscrição Municipal");
    // The municipal list has the code alone, while the state list carries a second column with the
    // state.
    EXPECT_THAT(pick.columnTitles, ElementsAre("Código"));
    EXPECT_EQ(pick.rows, (Rows{{"45821"}}));
    EXPECT_EQ(pick.emptyText, NoMunicipalList);
    EXPECT_EQ(s.edtNrInscricao.Text(), "45821");
    // The picked number also passes the required check, so list and check agree on the municipal
    // kind.
    EXPECT_EQ(run([&] { s.Vd_Inscricao(true); }), Outcome::Done);
    EXPECT_THAT(services.errors(), IsEmpty());
}

// Each number in the table exists somewhere in the demo data. What makes it unknown is the company
// on the screen, and an empty company matches no registration at all.
TEST_F(SelectionTest, RegistrationIsLookedUpOnlyWithinTheCompanyOnTheScreen) {
    const struct {
        const char* company;
        const char* tax;
        const char* registration;
        // Without a value the registration must be found and no message may appear.
        std::optional<std::string> error;
    } cases[] = {
        {"01", "01", "253456789", StateUnknown},  // a state registration of company 02
        {"", "01", "251234567", StateUnknown},    // company left empty
        {"01", "02", "93310", MunicipalUnknown},  // a municipal registration of company 02
        {"", "02", "45821", MunicipalUnknown},    // company left empty
        {"03", "01", "9012345678", std::nullopt}, // company 03's own
        {"03", "02", "10442", std::nullopt},      // company 03's own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.company) + "/" + c.tax + "/" + c.registration);
        // Each case needs its own screen and empty records, because exactly one message is
        // expected and the fields are typed into, not retyped.
        onFreshScreen([&](TfrmDimeSC& s) {
            ASSERT_EQ(typeAndTab(s.medCdImposto, c.tax), Outcome::Done);
            // Leaving the company empty is accepted here; the missing company shows only when the
            // registration is looked up.
            ASSERT_EQ(typeAndTab(s.medCdEmpresa, c.company), Outcome::Done);
            EXPECT_EQ(typeAndTab(s.edtNrInscricao, c.registration),
                      c.error ? Outcome::Aborted : Outcome::Done);
            if (c.error) {
                EXPECT_THAT(services.errors(), ElementsAre(*c.error));
                EXPECT_EQ(focusedName(), "edtNrInscricao");
            } else {
                EXPECT_THAT(services.errors(), IsEmpty());
            }
            // A rejected number is not erased, so the user can correct it in place.
            EXPECT_EQ(s.edtNrInscricao.Text(), c.registration);
        });
    }
}

// The code is padded before the lookup and keeps its padding when the lookup fails: a typed 9
// stays as 09 with an empty name beside it.
TEST_F(SelectionTest, CodesAreAdjustedToTwoDigitsAndLookedUpOnLeavingTheField) {
    const struct {
        // Member pointers let one loop serve both the tax and the company field on a screen that
        // is opened later.
        ui::TMaskEdit TfrmDimeSC::*field;
        ui::TEdit TfrmDimeSC::*nameBox;
        const char* typed;
        const char* adjusted;
        const char* name;
        const char* error; // empty: found
    } cases[] = {
        {&TfrmDimeSC::medCdImposto, &TfrmDimeSC::edtNmImposto, "1", "01", "ICMS", ""},
        {&TfrmDimeSC::medCdImposto, &TfrmDimeSC::edtNmImposto, "05", "05", "DIFAL", ""},
        {&TfrmDimeSC::medCdImposto, &TfrmDimeSC::edtNmImposto, "9", "09", "", "Imposto não cadastrado. "},
        {&TfrmDimeSC::medCdEmpresa, &TfrmDimeSC::edtNmEmpresa, "3", "03", "Transportes Serra Geral Ltda", ""},
        {&TfrmDimeSC::medCdEmpresa, &TfrmDimeSC::edtNmEmpresa, "01", "01",
         "Indústria de Móveis Catarinense Ltda", ""},
        {&TfrmDimeSC::medCdEmpresa, &TfrmDimeSC::edtNmEmpresa, "77", "77", "", "Empresa não cadastrada.  "},
    };
    for (const auto& c : cases) {
        // Tells the cases apart in a failure message by what was typed.
        SCOPED_TRACE(c.typed);
        onFreshScreen([&](TfrmDimeSC& s) {
            ui::TMaskEdit& field = s.*c.field;
            const bool found = std::string(c.error).empty();
            EXPECT_EQ(typeAndTab(field, c.typed), found ? Outcome::Done : Outcome::Aborted);
            EXPECT_EQ(field.Text(), c.adjusted);
            EXPECT_EQ((s.*c.nameBox).Text(), c.name);
            if (found) {
                EXPECT_THAT(services.errors(), IsEmpty());
                // A found code lets the focus move on. Which control comes next is not checked
                // here.
                EXPECT_NE(focusedName(), field.Name());
            } else {
                EXPECT_THAT(services.errors(), ElementsAre(c.error));
                EXPECT_EQ(focusedName(), field.Name());
            }
        });
    }
}

// Leaving a field empty, or with a tax that does not exist, leaves the registration as the last tax found
// set it.
TEST_F(SelectionTest, EmptyOrUnknownTaxLeavesTheRegistrationControlsAsTheyWere) {
    TfrmDimeSC& s = openExportScreen();
    // Starts from a municipal tax because its enabled controls and its list differ from those of a
    // new screen. A wrong reset would look the same as no change if the test began from the
    // initial state.
    ASSERT_EQ(typeAndTab(s.medCdImposto, "2"), Outcome::Done);
    expectRegistrationEnabled(s, true);

    EXPECT_EQ(retypeAndTab(s.medCdImposto, ""), Outcome::Done);
    EXPECT_THAT(services.errors(), IsEmpty());
    EXPECT_EQ(s.edtNmImposto.Text(), "");
    expectRegistrationEnabled(s, true);
    EXPECT_EQ(s.btpInscricao.DataSource, &s.dtsInscrMuni);

    EXPECT_EQ(retypeAndTab(s.medCdImposto, "9"), Outcome::Aborted);
    EXPECT_THAT(services.errors(), ElementsAre("Imposto não cadastrado. "));
    expectRegistrationEnabled(s, true);
    EXPECT_EQ(s.btpInscricao.DataSource, &s.dtsInscrMuni);
    EXPECT_EQ(s.btpInscricao.EmptyError, NoMunicipalList);
}

// A tax with another letter keeps the list the last state or municipal tax chose, and checks state
// registrations.
TEST_F(SelectionTest, OtherLetterAfterAStateTaxKeepsTheStateList) {
    TfrmDimeSC& s = openExportScreen();
    // This first tax gives the button its source. The same tax 5 typed on a new screen finds none
    // there, and its click fails instead of listing.
    ASSERT_EQ(typeAndTab(s.medCdImposto, "1"), Outcome::Done);
    ASSERT_EQ(retypeAndTab(s.medCdImposto, "5"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.medCdEmpresa, "1"), Outcome::Done);
    EXPECT_EQ(s.btpInscricao.DataSource, &s.dtsInscrEstad);
    EXPECT_EQ(s.btpInscricao.EmptyError, NoStateList);

    services.answerPick(0);
    ASSERT_EQ(ui::gesture::click(s.btpInscricao), Outcome::Done);
    ASSERT_EQ(services.pickRequests().size(), 1u);
    // Both state registrations of company 01 are listed, as if tax 1 were still on the screen.
    EXPECT_EQ(services.pickRequests()[0].rows, (Rows{{"251234567", "SC"}, {"252987654", "SC"}}));
    EXPECT_EQ(s.edtNrInscricao.Text(), "251234567");
}

TEST_F(SelectionTest, InvalidationChainEmptiesTheParameterValues) {
    TfrmDimeSC& s = openExportScreen();
    fillPeriod(s, "01/2009", "01/2009");
    ASSERT_EQ(typeAndTab(s.medCdImposto, "1"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.medCdEmpresa, "1"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.edtNrInscricao, "251234567"), Outcome::Done);
    // The markers go in after all fields are filled and are set again before each later step that
    // should empty them, so that every step is judged on its own.
    setParamValues();

    // Leaving the tax field again with the same code changes nothing.
    ASSERT_EQ(typeAndTab(s.medCdImposto, ""), Outcome::Done);
    EXPECT_EQ(s.edtNrInscricao.Text(), "251234567");
    EXPECT_FALSE(paramValuesEmpty());

    // Typing in the registration and deleting the character again: the same registration, no values.
    ASSERT_EQ(typeInto(s.edtNrInscricao, "0"), Outcome::Done);
    // The key removes the 0 just typed. The text ends as it began, yet the values are gone, so the
    // edit itself empties them and not a comparison of old and new text.
    ASSERT_EQ(ui::gesture::pressKey(s.edtNrInscricao, ui::VK_BACK), Outcome::Done);
    EXPECT_EQ(s.edtNrInscricao.Text(), "251234567");
    EXPECT_TRUE(paramValuesEmpty());

    // Another company clears its name and the registration, and with it the values.
    setParamValues();
    // The company is padded to 03 and found, but the number of company 01 cannot stay with it.
    ASSERT_EQ(retypeAndTab(s.medCdEmpresa, "3"), Outcome::Done);
    EXPECT_EQ(s.edtNmEmpresa.Text(), "Transportes Serra Geral Ltda");
    EXPECT_EQ(s.edtNrInscricao.Text(), "");
    EXPECT_TRUE(paramValuesEmpty());

    // Another tax clears its acronym and the registration.
    ASSERT_EQ(typeAndTab(s.edtNrInscricao, "254567890"), Outcome::Done);
    setParamValues();
    // The test sends no Tab of its own after this: the acronym, the registration and the values
    // have to go with the erased code, without waiting for another tax to be found.
    ASSERT_EQ(erase(s.medCdImposto), Outcome::Done);
    EXPECT_EQ(s.edtNmImposto.Text(), "");
    EXPECT_EQ(s.edtNrInscricao.Text(), "");
    EXPECT_TRUE(paramValuesEmpty());
    EXPECT_THAT(services.errors(), IsEmpty());
}

// Run with the required flag from elsewhere on the screen (as the export does), an empty field is
// reported and the focus goes to it after the message; without the flag it passes.
TEST_F(SelectionTest, RequiredChecksReportEmptyFieldsAndFocusThemAfterTheMessage) {
    // The last three rows ask for a registration that the tax does not need, or that no tax has
    // asked for yet, so even the required check passes. Tax 05 is reported with the state text.
    const struct {
        const char* tax;
        void (TfrmDimeSC::*check)(bool);
        const char* error; // empty: passes
        const char* focusAfter;
    } cases[] = {
        {"", &TfrmDimeSC::Vd_Imposto, "Imposto deve ser informado. ", "medCdImposto"},
        {"", &TfrmDimeSC::Vd_Empresa, "Empresa deve ser informada.  ", "medCdEmpresa"},
        {"01", &TfrmDimeSC::Vd_Inscricao, "Inscrição estadual deve ser informada. ", "edtNrInscricao"},
        {"02", &TfrmDimeSC::Vd_Inscricao, "Inscrição municipal deve ser informada.  ", "edtNrInscricao"},
        {"05", &TfrmDimeSC::Vd_Inscricao, "Inscrição estadual deve ser informada. ", "edtNrInscricao"},
        {"03", &TfrmDimeSC::Vd_Inscricao, "", "edtNmArquivo"},
        {"04", &TfrmDimeSC::Vd_Inscricao, "", "edtNmArquivo"},
        {"", &TfrmDimeSC::Vd_Inscricao, "", "edtNmArquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tax) + " " + c.error);
        onFreshScreen([&](TfrmDimeSC& s) {
            ASSERT_EQ(typeAndTab(s.medCdImposto, c.tax), Outcome::Done);
            // Puts the focus on a control that none of the checks is about, so a move to the field
            // at fault can be told from no move.
            ASSERT_EQ(ui::gesture::focus(s.edtNmArquivo), Outcome::Done);

            // Runs before the required check on the same screen. It must leave no message, or the
            // single message expected below would not match.
            EXPECT_EQ(run([&] { (s.*c.check)(false); }), Outcome::Done);
            EXPECT_THAT(services.errors(), IsEmpty());

            const bool fails = !std::string(c.error).empty();
            EXPECT_EQ(run([&] { (s.*c.check)(true); }), fails ? Outcome::Aborted : Outcome::Done);
            if (fails) {
                EXPECT_THAT(services.errors(), ElementsAre(c.error));
                // The focus recorded while the message was up is still the file name; it moves to
                // the empty field only afterwards.
                EXPECT_THAT(focusAtError, ElementsAre("edtNmArquivo"));
            } else {
                EXPECT_THAT(services.errors(), IsEmpty());
            }
            EXPECT_EQ(focusedName(), c.focusAfter);
        });
    }
}

TEST_F(SelectionTest, DatabaseFailureReachesTheHostWithTheFocusBackInTheField) {
    TfrmDimeSC& s = openExportScreen();
    ASSERT_EQ(typeAndTab(s.medCdImposto, "1"), Outcome::Done);
    ASSERT_EQ(ui::gesture::focus(s.edtNmArquivo), Outcome::Done);
    // Closed only after the tax was found, so the next lookup is the first to meet the closed
    // database.
    db::dtmDBGeral().close();

    // Calls the exit handler directly, which checks the tax again. Failed differs from the Aborted
    // of a rejected code: the trouble is recorded as a failure and not shown as an error message.
    EXPECT_EQ(run([&] { s.grbDadosRelExit(s.grbDadosRel); }), Outcome::Failed);

    EXPECT_EQ(services.failures().size(), 1u);
    EXPECT_THAT(services.errors(), IsEmpty());
    EXPECT_EQ(focusedName(), "medCdImposto");
    // The failed lookup does not undo what tax 1 had set earlier.
    expectRegistrationEnabled(s, true);
}

// A pick fills code and acronym, but the registration controls change only in the check that runs
// on leaving the tax field.
TEST_F(SelectionTest, PickedTaxShowsItsAcronymAtOnceAndTheRegistrationFollowsOnLeaving) {
    TfrmDimeSC& s = openExportScreen();
    ASSERT_EQ(focusedName(), "medCdImposto");
    // Answers count from zero, so 1 is the second row, tax 02.
    services.answerPick(1);

    ASSERT_EQ(ui::gesture::click(s.btpImposto), Outcome::Done);

    ASSERT_EQ(services.pickRequests().size(), 1u);
    const ui::PickRequest& pick = services.pickRequests()[0];
    EXPECT_EQ(pick.title, "Imposto");
    EXPECT_THAT(pick.columnTitles, ElementsAre("Código", "Sigla"));
    EXPECT_EQ(pick.rows,
              (Rows{{"01", "ICMS"}, {"02", "ISS"}, {"03", "IPI"}, {"04", "IRPJ"}, {"05", "DIFAL"}}));
    EXPECT_EQ(pick.emptyText, "Não há imposto cadastrado.");
    EXPECT_EQ(s.medCdImposto.Text(), "02");
    EXPECT_EQ(s.edtNmImposto.Text(), "ISS");
    // Still disabled although ISS asks for a registration, because the focus has not yet left the
    // tax.
    expectRegistrationEnabled(s, false);

    ASSERT_EQ(ui::gesture::tab(s), Outcome::Done);
    expectRegistrationEnabled(s, true);
    EXPECT_EQ(s.btpInscricao.DataSource, &s.dtsInscrMuni);
}

TEST_F(SelectionTest, PickedCompanyFillsCodeAndName) {
    TfrmDimeSC& s = openExportScreen();
    // The third of the three companies, which is code 03.
    services.answerPick(2);

    ASSERT_EQ(ui::gesture::click(s.btpEmpresa), Outcome::Done);

    ASSERT_EQ(services.pickRequests().size(), 1u);
    const ui::PickRequest& pick = services.pickRequests()[0];
    EXPECT_EQ(pick.title, "Empresa");
    EXPECT_THAT(pick.columnTitles, ElementsAre("Código", "Nome"));
    EXPECT_EQ(pick.rows.size(), 3u);
    EXPECT_EQ(s.medCdEmpresa.Text(), "03");
    EXPECT_EQ(s.edtNmEmpresa.Text(), "Transportes Serra Geral Ltda");
}

// The statements are stored line by line as the screen has always kept them, blank last lines included.
TEST_F(SelectionTest, LookupQueriesKeepTheirStatementsAndReadOnlyTheHostDatabase) {
    TfrmDimeSC& s = openExportScreen();
    // One statement serves a single code and the whole list: with the second parameter at 'T' the
    // condition on the code holds for every row. In the registration queries the company stands
    // outside that OR, so even the whole list stays within one company.
    const struct {
        db::TADOIBQuery& query;
        std::vector<std::string> lines;
    } cases[] = {
        {s.qryImposto,
         {"SELECT CDIMPOSTONFE, SGIMPOSTONFE, IDORGARRECADNFE", "FROM IMPOSTONFE",
          "WHERE (CDIMPOSTONFE = :P_IMPOSTO OR :P_TIMPOSTO = 'T')", "ORDER BY CDIMPOSTONFE", " "}},
        {s.qryEmpresa,
         {"SELECT CDEMPRESA, NMEMPRESA", "FROM EMPRESA",
          "WHERE (CDEMPRESA = :P_EMPRESA OR :P_TEMPRESA = 'T')", "ORDER BY CDEMPRESA"}},
        {s.qryInscrEstad,
         {"SELECT CDEMPRESA, CDINSCESTA, NRINSJURIEST, SGESTADO", "FROM INSCRESTAD",
          "WHERE CDEMPRESA   = :P_EMPRESA AND", "      (CDINSCESTA = :P_INSCESTA OR :P_TINSCESTA = 'T')",
          "ORDER BY CDINSCESTA", " "}},
        {s.qryInscrMunicip,
         {"SELECT CDINSCMUNI", "FROM INSCRMUNICIP", "WHERE (CDEMPRESA      = :P_EMPRESA) AND",
          "      (CDINSCMUNI = :P_INSCMUNI OR :P_TINSCMUNI = 'T')", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.Name());
        // Compared line by line, so a lost blank last line fails even where the SQL would mean the
        // same.
        EXPECT_EQ(c.query.SQL().Lines(), c.lines);
        // The statement made for the dialect in use must equal the stored text.
        EXPECT_EQ(c.query.statementFor(db::dtmDBGeral().dialect()), c.query.SQL().Text());
        // The connection, database and transaction are compared by address, so each query must use
        // the host's own objects.
        EXPECT_EQ(c.query.Connection(), &db::dtmDBGeral().adcGeral);
        EXPECT_EQ(c.query.Database(), &db::dtmDBGeral().dtbGeral);
        EXPECT_EQ(c.query.Transaction(), &db::dtmDBGeral().ibtGeral);
        EXPECT_EQ(c.query.LockType(), db::ltReadOnly);
        EXPECT_EQ(c.query.CursorLocation(), db::clUseClient);
        EXPECT_EQ(c.query.CursorType(), db::ctKeyset);
    }
}

// The empty company stands for one without registrations: the query returns no rows, and the
// button's empty text takes the place of the pick list.
TEST_F(SelectionTest, RegistrationListOfACompanyWithoutRegistrationsShowsItsEmptyText) {
    TfrmDimeSC& s = openExportScreen();
    ASSERT_EQ(typeAndTab(s.medCdImposto, "1"), Outcome::Done);
    ASSERT_EQ(typeAndTab(s.medCdEmpresa, ""), Outcome::Done);

    // Having nothing to list is a normal end of the click. The text is recorded as an error, but
    // the outcome is neither Aborted nor Failed.
    EXPECT_EQ(ui::gesture::click(s.btpInscricao), Outcome::Done);

    EXPECT_THAT(services.pickRequests(), IsEmpty());
    EXPECT_THAT(services.errors(), ElementsAre(NoStateList));
    EXPECT_EQ(s.edtNrInscricao.Text(), "");
}

} // namespace
} // namespace dimesc::testing
