// Opening, creating and closing the export screen through the module entry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "export_screen_fixture.h"

namespace dimesc::testing {
namespace {

using ::testing::ElementsAre;
using ui::Outcome;
using Entry = ui::RecordingServices::Entry;

// The entries that tell how an opening went: cursor, wait window and every message.
std::vector<Entry> openingLog(const ui::RecordingServices& services) {
    std::vector<Entry> entries;
    // Entries are copied in the order they were logged, so the callers can check the sequence as
    // well as the contents. Other kinds are dropped, which keeps those checks independent of
    // unrelated interface events.
    for (const Entry& entry : services.log()) {
        if (entry.kind == "cursor" || entry.kind == "wait" || entry.kind == "hideWait" ||
            entry.kind == "error" || entry.kind == "info" || entry.kind == "failure") {
            entries.push_back(entry);
        }
    }
    return entries;
}

long exportScreens() {
    const auto& forms = ui::Application().forms();
    // The cast counts export screens only, so another open form, such as the frmOutra of a later
    // test, does not change the result.
    return std::count_if(forms.begin(), forms.end(),
                         [](ui::TForm* form) { return dynamic_cast<TfrmDimeSC*>(form) != nullptr; });
}

std::vector<ui::TControl*> accountingControls(TfrmDimeSC& s) {
    return {&s.lblAtivo, &s.lblPassivo, &s.lblDre, &s.lblDespesas, &s.lblDtContab,
            &s.medAtivo, &s.medPassivo, &s.medDre, &s.medDespesas, &s.depDtContab,
            &s.btpAtivo, &s.btpPassivo, &s.btpDre, &s.btpDespesas};
}

// Shared by the tests that expect a normally set up screen. The box itself must be enabled and
// unticked, since it is the way to turn these controls on.
void expectAccountingControlsDisabled(TfrmDimeSC& s) {
    for (ui::TControl* control : accountingControls(s)) {
        EXPECT_FALSE(control->Enabled()) << control->Name();
    }
    EXPECT_TRUE(s.chkBalancoPat.Enabled());
    EXPECT_FALSE(s.chkBalancoPat.Checked());
}

using LifecycleTest = ExportScreenTest;

TEST_F(LifecycleTest, OpeningConnectsSetsTheAccountingMonthAndDisablesTheAccountingControls) {
    TfrmDimeSC& s = openExportScreen();

    EXPECT_TRUE(boIdCriado);
    EXPECT_TRUE(s.Visible());
    EXPECT_EQ(ui::Application().ActiveForm(), &s);
    // The order is the point here: the hourglass goes up before the wait window, and the window is
    // gone before the cursor returns to normal. A message in between would appear as an extra
    // entry and fail the match.
    EXPECT_THAT(openingLog(services), ElementsAre(Entry{"cursor", "crHourGlass"}, Entry{"wait", ""},
                                                  Entry{"hideWait", ""}, Entry{"cursor", "crDefault"}));
    EXPECT_EQ(services.waitKind(), 0);

    EXPECT_TRUE(s.netArqDig.Connected());
    EXPECT_EQ(s.netArqDig.ServerName(), "Fis06200.rdmDimeSC");
    EXPECT_EQ(s.netArqDig.Host(), lib::WebURL());
    EXPECT_EQ(s.netArqDig.Port(), port);

    EXPECT_EQ(s.depDtContab.EditText(), "04/2009");
    expectAccountingControlsDisabled(s);
    // The selection starts empty, the registration asked for by no tax yet.
    for (ui::TEdit* edit :
         std::initializer_list<ui::TEdit*>{&s.medCdImposto, &s.medCdEmpresa, &s.edtNrInscricao,
                                           &s.depMesInicial, &s.depMesFinal, &s.edtNmArquivo}) {
        EXPECT_EQ(edit->Text(), "") << edit->Name();
    }
    // Which registration applies depends on the tax, so until one is entered the field is off, its
    // button has no data source, and the title and message keep their general wording.
    EXPECT_FALSE(s.lblInscricao.Enabled());
    EXPECT_FALSE(s.edtNrInscricao.Enabled());
    EXPECT_FALSE(s.btpInscricao.Enabled());
    EXPECT_EQ(s.btpInscricao.DataSource, nullptr);
    EXPECT_EQ(s.btpInscricao.Title, "Inscrição");
    EXPECT_EQ(s.btpInscricao.EmptyError, "Não há inscrição cadastrada para a empresa informada.");
}

TEST_F(LifecycleTest, SecondEntryCallBringsTheSameScreenBackInNormalSizeAndInFront) {
    TfrmDimeSC& first = openExportScreen();
    // Minimized and then covered by another form, the screen has two things to undo: its window
    // state and its place behind the active form.
    first.setWindowState(ui::wsMinimized);
    ui::TForm* other = ui::Application().CreateForm<ui::TForm>("frmOutra");
    other->setFormStyle(ui::fsMDIChild);
    other->Show();
    ASSERT_EQ(ui::Application().ActiveForm(), other);
    // Removes the entries of the first opening, so a wait window logged below could only come from
    // a second creation.
    services.clear();

    TfrmDimeSC& second = openExportScreen();

    // Comparing addresses shows that it is the same object and not a new screen that looks alike.
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(exportScreens(), 1);
    EXPECT_EQ(second.WindowState(), ui::wsNormal);
    EXPECT_TRUE(second.Visible());
    EXPECT_EQ(ui::Application().ActiveForm(), &second);
    // Only brought back: no second creation, no second connection.
    EXPECT_THAT(openingLog(services),
                ElementsAre(Entry{"cursor", "crHourGlass"}, Entry{"cursor", "crDefault"}));
    EXPECT_TRUE(second.netArqDig.Connected());
}

// The entry ends on the default cursor even when the host had the hourglass up before calling it.
TEST_F(LifecycleTest, EntryEndsOnTheDefaultCursorWhateverWasSetBefore) {
    // Nothing closes the screen between the passes, so the first one creates it and the second
    // finds it open. Both ways through the entry are covered.
    for (const bool created : {false, true}) {
        // Set before each call so that an entry which restored the earlier cursor would end on the
        // hourglass and fail.
        ui::Screen().setCursor(ui::crHourGlass);
        services.clear();
        openExportScreen();
        EXPECT_EQ(ui::Screen().Cursor(), ui::crDefault) << "screen created before: " << created;
        EXPECT_EQ(services.texts("cursor").back(), "crDefault");
    }
}

TEST_F(LifecycleTest, ClosedScreenIsFreedAndTheNextEntryCreatesAFreshOneKeepingTheParameterValues) {
    TfrmDimeSC& first = openExportScreen();
    ASSERT_EQ(typeAndTab(first.medCdImposto, "01"), Outcome::Done);
    ASSERT_EQ(typeAndTab(first.medCdEmpresa, "01"), Outcome::Done);
    ASSERT_EQ(typeAndTab(first.edtNrInscricao, "251234567"), Outcome::Done);
    // These two values live outside the screen, so they must outlast it, unlike the codes typed
    // into its fields.
    stClasse = "00001";
    stTpAtividade = "001";

    // Closing inside a dispatched gesture delays the freeing until the gesture ends. The checks
    // within the lambda can therefore still read the closed screen, but the reference must not be
    // used after this call.
    const Outcome closed = run([&] {
        first.Close();
        EXPECT_FALSE(boIdCriado);
        EXPECT_FALSE(first.netArqDig.Connected());
        EXPECT_FALSE(first.Visible());
    });
    ASSERT_EQ(closed, Outcome::Done);
    // Freed once the closing gesture ended: nothing points at it any more.
    EXPECT_EQ(frmDimeSC, nullptr);
    EXPECT_EQ(exportScreens(), 0);

    // A different month and year, so the new screen must take its accounting month from the clock
    // again. A value left from the first opening would still read 04/2009.
    ui::Application().clock().setToday({2010, 7, 3});
    TfrmDimeSC& second = openExportScreen();

    EXPECT_TRUE(boIdCriado);
    EXPECT_EQ(exportScreens(), 1);
    EXPECT_TRUE(second.netArqDig.Connected());
    EXPECT_EQ(second.depDtContab.EditText(), "07/2010");
    EXPECT_EQ(second.medCdImposto.Text(), "");
    EXPECT_EQ(second.medCdEmpresa.Text(), "");
    EXPECT_EQ(second.edtNrInscricao.Text(), "");
    EXPECT_FALSE(second.edtNrInscricao.Enabled());
    expectAccountingControlsDisabled(second);
    EXPECT_EQ(stClasse, "00001");
    EXPECT_EQ(stTpAtividade, "001");
}

TEST_F(LifecycleTest, UnreachableServerStillOpensTheScreenAndNothingIsReported) {
    // Stopped before the entry call, so the connection attempt made during creation finds no
    // server.
    stopServer();

    TfrmDimeSC& s = openExportScreen();

    EXPECT_TRUE(s.Visible());
    EXPECT_FALSE(s.netArqDig.Connected());
    EXPECT_THAT(openingLog(services), ElementsAre(Entry{"cursor", "crHourGlass"}, Entry{"wait", ""},
                                                  Entry{"hideWait", ""}, Entry{"cursor", "crDefault"}));
    // An unreachable server leaves the connection closed without ending the setup, so the month
    // and the disabled controls are in place. The next test shows the contrast, where an exception
    // cuts the setup short.
    EXPECT_EQ(s.depDtContab.EditText(), "04/2009");
    expectAccountingControlsDisabled(s);
}

// A failure while the screen is being set up is swallowed: the wait window goes away, the screen opens,
// and what came after the failing step stays undone.
TEST_F(LifecycleTest, FailureWhileCreatingIsSwallowedAndLeavesTheLaterStepsUndone) {
    ui::Application().setObserver([](const ui::PropertyChange& change) {
        // The screen reports its creation before it connects, which leaves time to plant a handler
        // that throws. The failure then falls in the middle of the setup and not in the creation
        // itself.
        if (auto* screen = dynamic_cast<TfrmDimeSC*>(change.component);
            screen && change.property == ui::Property::Created) {
            screen->netArqDig.BeforeConnect = [](net::TNetConnection&) {
                throw std::runtime_error("sem rota para o servidor");
            };
        }
    });

    TfrmDimeSC& s = openExportScreen();

    EXPECT_TRUE(s.Visible());
    EXPECT_TRUE(boIdCriado);
    EXPECT_THAT(openingLog(services), ElementsAre(Entry{"cursor", "crHourGlass"}, Entry{"wait", ""},
                                                  Entry{"hideWait", ""}, Entry{"cursor", "crDefault"}));
    EXPECT_FALSE(services.waitShowing());
    EXPECT_FALSE(s.netArqDig.Connected());
    // The month is set and the accounting controls are disabled only after the connection step.
    // The exception skips both, so the month stays empty and the controls stay enabled.
    EXPECT_EQ(s.depDtContab.Text(), "");
    EXPECT_TRUE(s.medAtivo.Enabled());
    EXPECT_TRUE(s.btpDespesas.Enabled());
}

// A screen that cannot be created at all is the host's to report; the busy cursor does not stay.
TEST_F(LifecycleTest, FailedCreationGoesBackToTheHostAndRestoresTheCursor) {
    ui::Application().setObserver([](const ui::PropertyChange& change) {
        // Throws from the creation notice itself, so the entry never gets a screen to set up. The
        // cast limits this to the export screen and leaves other forms alone.
        if (dynamic_cast<TfrmDimeSC*>(change.component) != nullptr &&
            change.property == ui::Property::Created) {
            throw std::runtime_error("memória insuficiente");
        }
    });

    // The dispatch turns the escaping exception into a Failed outcome and a logged failure, as the
    // host would see it. Called directly, the entry would throw into the test.
    const Outcome outcome = run([] { IniProc(); });

    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_THAT(services.failures(), ElementsAre("memória insuficiente"));
    EXPECT_EQ(ui::Screen().Cursor(), ui::crDefault);
    // Both the flag and the pointer must show that there is no screen, or the next entry call
    // would try to bring back one that does not exist.
    EXPECT_FALSE(boIdCriado);
    EXPECT_EQ(frmDimeSC, nullptr);
}

// The host may free its forms without closing them first (unloading the module): the next entry call
// must create a new screen, never reach the freed one.
TEST_F(LifecycleTest, ScreenFreedWithoutClosingIsCreatedAgain) {
    // The returned reference is not kept, because the screen behind it is destroyed on the next
    // line.
    openExportScreen();
    ui::Application().destroyAllForms();
    EXPECT_EQ(frmDimeSC, nullptr);
    EXPECT_FALSE(boIdCriado);

    TfrmDimeSC& again = openExportScreen();
    EXPECT_TRUE(again.Visible());
    EXPECT_EQ(exportScreens(), 1);
}

} // namespace
} // namespace dimesc::testing
