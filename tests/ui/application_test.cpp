/*
 * Exercises the application object and the forms it owns: dispatching, creating, closing, freeing
 * and modal runs, then the cursor, property names, the clock and UTF-8 round trips. Handlers
 * report through an Outcome, so an exception inside one becomes a value the test can compare. A
 * form closed with caFree outlives the call to Close and goes when the outermost gesture ends or
 * ProcessMessages runs. The fixture's services record failures, modal runs and cursor changes, and
 * its events list holds the order of form events.
 */
#include "ui_fixture.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace dimesc::ui::testing {
namespace {

// Compares addresses without dereferencing form, so it can be asked about a form that has already
// been freed.
bool alive(const TForm* form) {
    const auto& forms = Application().forms();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

TEST_F(UiTest, TheDispatcherSwallowsTheAbortAndReportsOtherErrors) {
    EXPECT_EQ(Application().dispatch([] { Abort(); }), Outcome::Aborted);
    EXPECT_EQ(Application().dispatch([] { throw std::runtime_error("Servidor indisponível."); }),
              Outcome::Failed);
    // An int carries no message, so the failure list checked below gets the generic text. The list
    // has two entries for four dispatches, because the abort and the normal end add none.
    EXPECT_EQ(Application().dispatch([] { throw 42; }), Outcome::Failed);
    EXPECT_EQ(Application().dispatch([] {}), Outcome::Done);
    EXPECT_EQ(services.failures(), (std::vector<std::string>{"Servidor indisponível.", "Erro inesperado."}));
}

TEST_F(UiTest, ANestedGestureEndsOnItsOwnAndTheOuterGoesOn) {
    bool outerFinished = false;
    const Outcome outer = Application().dispatch([&] {
        // The inner dispatch turns the abort into its own Outcome, so nothing propagates and the
        // next statement of the outer handler still runs.
        EXPECT_EQ(Application().dispatch([] { Abort(); }), Outcome::Aborted);
        outerFinished = true;
    });
    EXPECT_EQ(outer, Outcome::Done);
    EXPECT_TRUE(outerFinished);
    EXPECT_FALSE(Application().inGesture());
}

// Logs the constructor and the two life-cycle events separately. The handlers are assigned inside
// the constructor, so OnCreate can be seen only if it fires after that assignment. The log is held
// by reference and is written to during destruction.
class EventfulForm : public TForm {
  public:
    EventfulForm(TComponent* owner, std::vector<std::string>& log) : TForm(owner, "frmEventful"), log_(log) {
        log_.push_back("constructed");
        OnCreate = [this](TObject&) { log_.push_back("OnCreate"); };
        OnDestroy = [this](TObject&) { log_.push_back("OnDestroy"); };
    }

  private:
    std::vector<std::string>& log_;
};

TEST_F(UiTest, CreateFormRunsTheCreationAfterTheConstructor) {
    std::vector<std::string>& log = events; // outlives the forms, whose OnDestroy writes to it
    // CreateForm supplies the owner itself and passes log on as the remaining constructor
    // argument. The first form created here also becomes the main form.
    EventfulForm* form = Application().CreateForm<EventfulForm>(log);
    EXPECT_EQ(log, (std::vector<std::string>{"constructed", "OnCreate"}));
    EXPECT_EQ(form->Owner(), &Application());
    EXPECT_EQ(Application().MainForm(), form);
}

TEST_F(UiTest, AFailingCreationFreesTheFormAndReachesTheCaller) {
    // The exception comes from OnCreate, when the constructor has already finished, so C++ does
    // not unwind the object as it would for a throwing constructor. The empty forms list shows
    // that CreateForm removes it.
    class Broken : public TForm {
      public:
        explicit Broken(TComponent* owner) : TForm(owner, "frmBroken") {
            OnCreate = [](TObject&) { throw std::runtime_error("boom"); };
        }
    };
    EXPECT_THROW(Application().CreateForm<Broken>(), std::runtime_error);
    EXPECT_TRUE(Application().forms().empty());
}

TEST_F(UiTest, CaFreeFreesTheFormOnlyAfterTheGestureEnds) {
    std::vector<std::string>& log = events; // outlives the forms, whose OnDestroy writes to it
    EventfulForm* form = Application().CreateForm<EventfulForm>(log);
    TSpeedButton sbtClose{form, "sbtClose", form};
    form->OnClose = [](TObject&, TCloseAction& action) { action = TCloseAction::caFree; };
    sbtClose.OnClick = [&](TObject&) {
        form->Close();
        // Close hides the form at once but postpones the freeing, so the handler can still read
        // Visible here. OnDestroy must therefore come after this entry in the log.
        log.push_back(form->Visible() ? "still visible" : "hidden, still here");
    };
    form->Show();
    EXPECT_EQ(gesture::click(sbtClose), Outcome::Done);
    EXPECT_EQ(log, (std::vector<std::string>{"constructed", "OnCreate", "hidden, still here", "OnDestroy"}));
    EXPECT_FALSE(alive(form));
}

TEST_F(UiTest, CaFreeOutsideAGestureWaitsForProcessMessages) {
    std::vector<std::string>& log = events; // outlives the forms, whose OnDestroy writes to it
    EventfulForm* form = Application().CreateForm<EventfulForm>(log);
    // With no gesture around Close there is no gesture end to trigger the freeing, so the form
    // stays in the forms list until the messages are processed.
    form->setDefaultCloseAction(TCloseAction::caFree);
    form->Show();
    form->Close();
    EXPECT_TRUE(alive(form));
    Application().ProcessMessages();
    EXPECT_FALSE(alive(form));
    EXPECT_EQ(log.back(), "OnDestroy");
}

TEST_F(UiTest, DefaultCloseActionsHideANormalFormAndMinimizeAnMdiChild) {
    TForm* normal = Application().CreateForm<TForm>("frmNormal");
    TForm* child = Application().CreateForm<TForm>("frmChild");
    // The form style selects the default action. Neither form has an OnClose handler, so the same
    // close gesture hides one and leaves the other visible but minimized.
    child->setFormStyle(fsMDIChild);
    for (TForm* f : {normal, child}) {
        f->Show();
        EXPECT_EQ(gesture::closeForm(*f), Outcome::Done);
    }
    EXPECT_FALSE(normal->Visible());
    EXPECT_TRUE(child->Visible());
    EXPECT_EQ(child->WindowState(), wsMinimized);
    EXPECT_EQ(Application().MDIChildren(), std::vector<TForm*>{child});
}

TEST_F(UiTest, ASecondInstanceOfAScreenGetsItsOwnName) {
    TForm* first = Application().CreateForm<TForm>("frmParam");
    TForm* second = Application().CreateForm<TForm>("frmParam");
    EXPECT_EQ(first->Name(), "frmParam");
    EXPECT_EQ(second->Name(), "frmParam_1");
}

// Turns Return into a modal result. Key preview is what lets the form see the key while edtValor
// has the focus, and setting the result inside the handler closes the form once that key gesture
// is over, not in the middle of it.
class DialogForm : public TForm {
  public:
    explicit DialogForm(TComponent* owner) : TForm(owner, "frmDialog") {
        setKeyPreview(true);
        setDefaultCloseAction(TCloseAction::caFree);
        OnKeyDown = [this](TObject&, int& key, TShiftState) {
            if (key == VK_RETURN) {
                setModalResult(mrOk);
            }
        };
    }
    TEdit edtValor{this, "edtValor", this};
};

TEST_F(UiTest, AModalFormRunsThroughTheHostAndIsFreedAfterTheOuterGesture) {
    TForm& main = *Application().CreateForm<TForm>("frmMain");
    TSpeedButton sbtOpen{&main, "sbtOpen", &main};
    TEdit edtMain{&main, "edtMain", &main};
    main.Show();

    DialogForm* dialog = nullptr;
    int result = mrNone;
    std::string typedAfterClose;
    // The script plays the user while ShowModal is running. It is registered before the click but
    // runs from inside sbtOpen's handler, after dialog has been assigned, which is why the
    // variables are captured by reference.
    services.scriptModal([&](TForm& modal) {
        EXPECT_EQ(&modal, dialog);
        EXPECT_EQ(gesture::typeChar(edtMain, U'x'), Outcome::Refused); // the main form waits
        EXPECT_EQ(gesture::typeText(modal, "42"), Outcome::Done);
        EXPECT_EQ(gesture::pressKey(modal, VK_RETURN), Outcome::Done);
        EXPECT_FALSE(modal.Visible()); // the modal result closed it when that gesture ended
    });
    sbtOpen.OnClick = [&](TObject&) {
        dialog = Application().CreateForm<DialogForm>();
        result = dialog->ShowModal();
        // The key gesture that closed the dialog was nested in the click, so its caFree is still
        // pending at this point.
        typedAfterClose = dialog->edtValor.Text(); // still alive until the click ends
    };
    EXPECT_EQ(gesture::click(sbtOpen), Outcome::Done);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(typedAfterClose, "42");
    EXPECT_FALSE(alive(dialog));
    EXPECT_EQ(Application().ActiveForm(), &main);
    EXPECT_EQ(services.texts("modal"), std::vector<std::string>{"frmDialog"});
}

TEST_F(UiTest, ShowModalClosesAFormTheHostLeftOpen) {
    TForm* dialog = Application().CreateForm<TForm>("frmDialog");
    int closes = 0;
    dialog->OnClose = [&](TObject&, TCloseAction&) { ++closes; };
    // No modal script is registered, so the host returns with the form still open. ShowModal then
    // closes it itself, which runs OnClose once and gives mrCancel as the result.
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_FALSE(dialog->Visible());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Application().ModalForm(), nullptr);
}

TEST_F(UiTest, TheCursorGuardRestoresTheCursorAndTellsTheHost) {
    {
        // The block ends the guard before the checks below. Two cursor entries are expected: one
        // for setting the hourglass and one for restoring the default.
        CursorGuard busy(crHourGlass);
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
    }
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_EQ(services.texts("cursor"), (std::vector<std::string>{"crHourGlass", "crDefault"}));
}

TEST_F(UiTest, ACursorGuardWithAnEndCursorSetsItWhateverWasBefore) {
    CursorGuard outer(crHourGlass);
    {
        // The second argument replaces the remembered cursor. A guard with one argument would go
        // back to the hourglass set by outer.
        CursorGuard step(crHourGlass, crDefault);
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
    }
    EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST(PropertyTest, EveryPropertyHasOneNameOfItsOwn) {
    std::set<std::string> names;
    // The cast relies on the property values running from 0 to PropertyCount - 1. A result of "?"
    // counts as a missing name.
    for (int i = 0; i < PropertyCount; ++i) {
        const std::string name = propertyName(static_cast<Property>(i));
        EXPECT_NE(name, "?") << "property " << i;
        EXPECT_TRUE(names.insert(name).second) << name << " names two properties";
    }
    EXPECT_STREQ(propertyName(Property::Geometry), "Geometry");
    EXPECT_STREQ(propertyName(Property::Cursor), "Cursor");
}

TEST_F(UiTest, TheClockCanBeFixed) {
    Application().clock().setToday({2024, 2, 29});
    EXPECT_EQ(Application().clock().today(), (CalendarDate{2024, 2, 29}));
    Application().clock().useSystemDate();
    // The real date cannot be pinned, so a lower bound on the year is enough to check the system
    // date.
    EXPECT_GE(Application().clock().today().year, 2024);
}

TEST(Utf8Test, RoundTripsAndRejectsMalformedText) {
    EXPECT_EQ(toUtf8(toCodePoints("Inscrição €")), "Inscrição €");
    EXPECT_EQ(codePointCount("ção"), 3u);
    EXPECT_THROW(toCodePoints("\xC3"), std::invalid_argument);
    EXPECT_THROW(toCodePoints("\xC0\x80"), std::invalid_argument); // overlong
}

} // namespace
} // namespace dimesc::ui::testing
