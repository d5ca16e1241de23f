/*
 * Moves the focus around a sample form and checks where it ends and which exit and enter events
 * run on the way. A move runs the exits from the old control outwards through the containers it
 * leaves, then the enters inwards to the target. An exit handler can cut this short by aborting,
 * by throwing or by moving the focus itself. The fixture's handlers write to the shared events
 * list, so a test that replaces a handler has to log that event itself. The remaining tests cover
 * tab order, clicks, change notices and alignment.
 */
#include "ui_fixture.h"

#include <stdexcept>

namespace dimesc::ui::testing {
namespace {

using Events = std::vector<std::string>;

TEST_F(UiTest, ShowFocusesTheFirstControlInTabOrder) {
    SampleForm& form = *Application().CreateForm<SampleForm>();
    int activations = 0;
    form.OnActivate = [&](TObject&) { ++activations; };
    form.Show();
    // The tab order descends into containers, so the first control is edtA, which sits in grbInner
    // inside grbOuter.
    EXPECT_EQ(form.ActiveControl(), &form.edtA);
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(form.Active());
}

// The expected list is the complete log of one move, in order. edtA and edtC share grbOuter, so
// moving between them crosses the border of grbInner alone, while edtD lies outside both groups.
struct MoveCase {
    const char* from;
    const char* to;
    Events expected;
};

TEST_F(UiTest, MovingTheFocusExitsOnlyTheContainersLeftInnermostFirst) {
    const std::vector<MoveCase> cases = {
        {"edtA", "edtB", {"exit:edtA", "enter:edtB"}},
        {"edtA", "edtC", {"exit:edtA", "exit:grbInner", "enter:edtC"}},
        {"edtA", "edtD", {"exit:edtA", "exit:grbInner", "exit:grbOuter", "enter:edtD"}},
        {"edtD", "edtB", {"exit:edtD", "enter:grbOuter", "enter:grbInner", "enter:edtB"}},
        {"edtC", "edtA", {"exit:edtC", "enter:grbInner", "enter:edtA"}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        SampleForm& form = shownSample();
        form.findControl(c.from)->SetFocus();
        // Putting the focus on the starting control may log events of its own, which must not
        // count as part of the move.
        events.clear();
        EXPECT_EQ(gesture::focus(*form.findControl(c.to)), Outcome::Done);
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(form.ActiveControl(), form.findControl(c.to));
        // The next row starts from a new form, with no focus or handlers left over from this one.
        Application().destroyAllForms();
    }
}

TEST_F(UiTest, AnAbortingExitKeepsTheFocusWhereTheHandlerPutIt) {
    SampleForm& form = shownSample();
    form.edtA.OnExit = [&](TObject&) {
        events.push_back("exit:edtA");
        form.edtC.SetFocus(); // moves at once, without running exits again
        Abort();
    };
    // The handler has already moved the focus to edtC when Abort cancels the move to edtD. No exit
    // of grbInner is logged, since the nested SetFocus runs no exits and the abort stops the outer
    // ones.
    EXPECT_EQ(gesture::focus(form.edtD), Outcome::Aborted);
    EXPECT_EQ(form.ActiveControl(), &form.edtC);
    EXPECT_EQ(events, (Events{"exit:edtA", "enter:edtC"}));
    EXPECT_TRUE(services.failures().empty());
}

TEST_F(UiTest, AnExitThatPutsTheFocusBackOnItsFieldEndsTheMoveThere) {
    SampleForm& form = shownSample();
    form.edtA.OnExit = [&](TObject&) {
        events.push_back("exit:edtA");
        // edtA is still the active control during its own exit, so this logs no enter event. The
        // abort then keeps Tab from going on to the next control.
        form.edtA.SetFocus();
        Abort();
    };
    EXPECT_EQ(gesture::tab(form), Outcome::Aborted);
    EXPECT_EQ(form.ActiveControl(), &form.edtA);
    EXPECT_EQ(events, (Events{"exit:edtA"}));
}

TEST_F(UiTest, AFocusMoveByAnExitHandlerWinsOverTheMoveUnderWay) {
    SampleForm& form = shownSample();
    form.grbInner.OnExit = [&](TObject&) {
        events.push_back("exit:grbInner");
        form.edtB.SetFocus(); // back into the group it is leaving; no abort
    };
    // The outcome is Done because nothing was thrown. The move stops all the same: grbOuter logs
    // no exit and edtD no enter, since the handler has chosen another target.
    EXPECT_EQ(gesture::focus(form.edtD), Outcome::Done);
    EXPECT_EQ(form.ActiveControl(), &form.edtB);
    EXPECT_EQ(events, (Events{"exit:edtA", "exit:grbInner", "enter:edtB"}));
}

TEST_F(UiTest, AFailingExitReachesTheFailureDisplayAndTheFocusStays) {
    SampleForm& form = shownSample();
    form.edtA.OnExit = [](TObject&) { throw std::runtime_error("Falha na consulta."); };
    // Unlike an abort, an ordinary exception gives Failed and its message goes to the failure
    // display.
    EXPECT_EQ(gesture::tab(form), Outcome::Failed);
    EXPECT_EQ(form.ActiveControl(), &form.edtA);
    EXPECT_EQ(services.failures(), (std::vector<std::string>{"Falha na consulta."}));
}

TEST_F(UiTest, ProgrammaticSetFocusRunsTheExitsLikeAUserMove) {
    SampleForm& form = shownSample();
    form.edtD.SetFocus();
    EXPECT_EQ(events, (Events{"exit:edtA", "exit:grbInner", "exit:grbOuter", "enter:edtD"}));
}

TEST_F(UiTest, DisabledOrHiddenControlsCannotTakeTheFocus) {
    SampleForm& form = shownSample();
    // Disabling a group blocks the controls inside it without touching their own flags, so edtC
    // still reports Enabled() as true while effectivelyEnabled() is false.
    form.grbOuter.setEnabled(false);
    EXPECT_FALSE(form.edtC.effectivelyEnabled());
    EXPECT_TRUE(form.edtC.Enabled());
    // A try block is used instead of EXPECT_THROW so that the message can be compared as well.
    try {
        form.edtC.SetFocus();
        FAIL() << "SetFocus on a control of a disabled group";
    } catch (const EInvalidOperation& error) {
        EXPECT_STREQ(error.what(), "Não é possível focar um controle desabilitado ou invisível.");
    }
    // The same obstacle that makes SetFocus throw makes a user gesture end as Refused, with no
    // exception and no change to the text.
    EXPECT_EQ(gesture::click(form.edtC), Outcome::Refused);
    EXPECT_EQ(gesture::typeChar(form.edtC, U'x'), Outcome::Refused);
    EXPECT_EQ(form.edtC.Text(), "");

    // With the group enabled again, the hidden form is the one reason left for edtC to fail the
    // last check.
    form.grbOuter.setEnabled(true);
    form.edtD.setVisible(false);
    EXPECT_THROW(form.edtD.SetFocus(), EInvalidOperation);
    form.Hide();
    EXPECT_FALSE(form.edtC.canFocus());
}

TEST_F(UiTest, TabFollowsTabOrderThroughContainersAndSkipsWhatCannotFocus) {
    SampleForm& form = shownSample();
    form.edtC.setTabOrder(0); // now before grbInner inside grbOuter
    form.edtD.setTabOrder(2); // after chkFlag at the top level
    // A container's place decides where its whole content comes, so the three edits in grbOuter
    // precede chkFlag and edtD. The flat button sbtGo is absent because it cannot take the focus.
    const std::vector<TWinControl*> expected = {&form.edtC, &form.edtA, &form.edtB, &form.chkFlag,
                                                &form.edtD};
    EXPECT_EQ(form.tabOrderControls(), expected);

    form.edtC.SetFocus();
    // Starting at edtC, the five tabs reach edtA, skip edtB for chkFlag, go on to edtD, wrap round
    // to edtC and end on edtA. Shift+Tab then steps back to edtC.
    form.edtB.setEnabled(false);
    std::vector<TWinControl*> visited;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gesture::tab(form), Outcome::Done);
        visited.push_back(form.ActiveControl());
    }
    EXPECT_EQ(visited,
              (std::vector<TWinControl*>{&form.edtA, &form.chkFlag, &form.edtD, &form.edtC, &form.edtA}));
    EXPECT_EQ(gesture::shiftTab(form), Outcome::Done);
    EXPECT_EQ(form.ActiveControl(), &form.edtC);
}

TEST_F(UiTest, AFlatButtonClickLeavesTheFocusAndRunsNoExit) {
    SampleForm& form = shownSample();
    int clicks = 0;
    form.sbtGo.OnClick = [&](TObject&) { ++clicks; };
    // The focus stays on edtA, so its exit handler gets no chance to validate or abort before this
    // click.
    EXPECT_EQ(gesture::click(form.sbtGo), Outcome::Done);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(form.ActiveControl(), &form.edtA);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gesture::focus(form.sbtGo), Outcome::Refused);
}

TEST_F(UiTest, ACheckBoxClickTakesTheFocusFirstAndTogglesOnlyWhenTheExitsPass) {
    SampleForm& form = shownSample();
    int clicks = 0;
    form.chkFlag.OnClick = [&](TObject&) { ++clicks; };
    // Stands for a field that must be filled in. The click has to move the focus to chkFlag first,
    // so an abort here leaves the box unchecked and its OnClick unrun.
    form.edtA.OnExit = [&](TObject&) {
        if (form.edtA.Text().empty()) {
            Abort();
        }
    };
    EXPECT_EQ(gesture::click(form.chkFlag), Outcome::Aborted);
    EXPECT_FALSE(form.chkFlag.Checked());
    EXPECT_EQ(clicks, 0);

    form.edtA.setText("ok");
    EXPECT_EQ(gesture::click(form.chkFlag), Outcome::Done);
    EXPECT_TRUE(form.chkFlag.Checked());
    EXPECT_EQ(form.ActiveControl(), &form.chkFlag);
    EXPECT_EQ(gesture::pressKey(form, VK_SPACE), Outcome::Done);
    EXPECT_FALSE(form.chkFlag.Checked());
    EXPECT_EQ(clicks, 2);

    // The first call changes the state and raises the count from 2 to 3. The second sets the value
    // it already has and adds nothing.
    form.chkFlag.setChecked(true); // programmatic, like the familiar toolkit: OnClick too
    form.chkFlag.setChecked(true);
    EXPECT_EQ(clicks, 3);
}

TEST_F(UiTest, ChangesAreAnnouncedOnceThroughTheFormObserver) {
    SampleForm& form = shownSample();
    // Set before the observer is installed, so this text change does not show up in seen.
    form.edtD.setText("x");
    std::vector<std::string> seen;
    form.setObserver([&](const PropertyChange& change) {
        seen.push_back(change.name + "." + propertyName(change.property));
    });
    form.edtC.setEnabled(false);
    // Repeating the current value is not a change and is not announced, hence the single
    // edtC.Enabled entry.
    form.edtC.setEnabled(false);
    form.edtB.setColor(clInfoBk);
    form.edtD.SetFocus();
    EXPECT_EQ(seen, (std::vector<std::string>{"edtC.Enabled", "edtB.Color", "edtD.Focus", "edtD.Selection"}));
    form.setObserver({}); // `seen` ends here; the form lives until the fixture frees it
}

TEST_F(UiTest, AlignedControlsShareTheClientArea) {
    TForm& form = *Application().CreateForm<TForm>("frmLayout");
    TGroupBox left{&form, "grbLeft", &form};
    TPanel rest{&form, "panRest", &form};
    left.setWidth(514);
    left.setAlign(alLeft);
    rest.setAlign(alClient);
    // The sizes come after the alignment, so resizing has to lay the controls out again. left
    // keeps its width of 514 and takes the full height of 400, and rest gets the remaining 567 -
    // 514 = 53 starting at x 514.
    form.setClientWidth(567);
    form.setClientHeight(400);
    EXPECT_EQ(std::vector<int>({left.Left(), left.Top(), left.Width(), left.Height()}),
              std::vector<int>({0, 0, 514, 400}));
    EXPECT_EQ(std::vector<int>({rest.Left(), rest.Top(), rest.Width(), rest.Height()}),
              std::vector<int>({514, 0, 53, 400}));
}

} // namespace
} // namespace dimesc::ui::testing
