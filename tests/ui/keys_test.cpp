/*
 * Follows a key from the gesture through the form's preview handlers to the focused control, and
 * checks which handlers see it and what it does to the text. A key-down comes first and, for keys
 * that also produce a character, a key press follows; a handler can drop the character by setting
 * it to 0. The log keeps the order of the calls across the form and both edits. The last test does
 * the same for a drop-down list and its selection.
 */
#include "ui_fixture.h"

namespace dimesc::ui::testing {
namespace {

class KeysTest : public UiTest {
  protected:
    KeysTest() {
        form.Show();
        for (TEdit* edit : {&edtA, &edtB}) {
            // The pointer edit is captured by value because the loop variable ends with each pass.
            // The handlers leave key unchanged, so logging does not affect the outcome.
            edit->OnKeyDown = [this, edit](TObject&, int& key, TShiftState) {
                log.push_back(edit->Name() + ".down:" + std::to_string(key));
            };
            edit->OnKeyPress = [this, edit](TObject&, char32_t& key) {
                log.push_back(edit->Name() + ".press:" + std::to_string(static_cast<int>(key)));
            };
        }
    }
    TForm& form = *Application().CreateForm<TForm>("frmKeys");
    TEdit edtA{&form, "edtA", &form};
    TEdit edtB{&form, "edtB", &form};
    std::vector<std::string> log;
};

TEST_F(KeysTest, KeyPreviewRunsTheFormHandlersFirstAndMayDropTheKey) {
    form.OnKeyPress = [&](TObject&, char32_t& key) {
        log.push_back("form.press:" + std::to_string(static_cast<int>(key)));
        if (key == U'x') {
            // A zero key ends the processing: edtA's handler is not called and the gesture is
            // refused.
            key = 0;
        }
    };
    EXPECT_EQ(gesture::typeChar(form, U'x'), Outcome::Done); // no preview yet: the form is not asked
    EXPECT_EQ(log, (std::vector<std::string>{"edtA.press:120"}));

    form.setKeyPreview(true);
    log.clear();
    EXPECT_EQ(gesture::typeChar(form, U'x'), Outcome::Refused);
    EXPECT_EQ(gesture::typeChar(form, U'y'), Outcome::Done);
    EXPECT_EQ(log, (std::vector<std::string>{"form.press:120", "form.press:121", "edtA.press:121"}));
    // The x was typed before key preview was switched on, and the later x was dropped.
    EXPECT_EQ(edtA.Text(), "xy");
}

TEST_F(KeysTest, ReturnEscapeAndBackspaceAlsoArriveAsTypedCharacters) {
    form.setKeyPreview(true);
    form.OnKeyDown = [&](TObject&, int& key, TShiftState) {
        log.push_back("form.down:" + std::to_string(key));
    };
    edtA.setText("ab");
    for (int key : {VK_RETURN, VK_ESCAPE, VK_BACK}) {
        EXPECT_EQ(gesture::pressKey(form, key), Outcome::Done);
    }
    // The form logs no key press because only its OnKeyDown is set. The Backspace character is
    // what removes the b.
    EXPECT_EQ(log, (std::vector<std::string>{"form.down:13", "edtA.down:13", "edtA.press:13", "form.down:27",
                                             "edtA.down:27", "edtA.press:27", "form.down:8", "edtA.down:8",
                                             "edtA.press:8"}));
    EXPECT_EQ(edtA.Text(), "a");
}

TEST_F(KeysTest, AFilterThatDropsBackspaceKeepsTheText) {
    // Digits, Backspace and Return only; this filter lets Backspace through, the next one does not.
    edtA.OnKeyPress = [](TObject&, char32_t& key) {
        if (!(key >= U'0' && key <= U'9') && key != U'\b' && key != U'\r') {
            key = 0;
        }
    };
    // Typing stops at the first refused character. Had it gone on after the a, the text would be
    // 12.
    EXPECT_EQ(gesture::typeText(form, "1a2"), Outcome::Refused);
    EXPECT_EQ(edtA.Text(), "1");
    EXPECT_EQ(gesture::pressKey(form, VK_BACK), Outcome::Done);
    EXPECT_EQ(edtA.Text(), "");

    edtA.setText("12");
    edtA.OnKeyPress = [](TObject&, char32_t& key) {
        if (key == U'\b') {
            key = 0;
        }
    };
    // The deletion happens on the typed character, not on the key-down, so dropping the character
    // is enough to keep the text.
    EXPECT_EQ(gesture::pressKey(form, VK_BACK), Outcome::Refused);
    EXPECT_EQ(edtA.Text(), "12");
}

TEST_F(KeysTest, AKeyDownThatClosesTheFormProducesNoCharacter) {
    form.setKeyPreview(true);
    form.OnKeyDown = [&](TObject&, int& key, TShiftState) {
        if (key == VK_RETURN) {
            form.Close();
        }
    };
    EXPECT_EQ(gesture::pressKey(form, VK_RETURN), Outcome::Done);
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(log, (std::vector<std::string>{})); // neither edtA's key-down nor its key press
}

TEST_F(KeysTest, TabIsAKeyDownToo) {
    EXPECT_EQ(gesture::pressKey(form, VK_TAB), Outcome::Done);
    EXPECT_EQ(form.ActiveControl(), &edtB);
    EXPECT_EQ(gesture::pressKey(form, VK_TAB, TShiftState{.shift = true}), Outcome::Done);
    EXPECT_EQ(form.ActiveControl(), &edtA);
    // The control that had the focus before each move logs the key-down, and Tab produces no key
    // press.
    EXPECT_EQ(log, (std::vector<std::string>{"edtA.down:9", "edtB.down:9"}));
}

TEST_F(KeysTest, ADropDownListSelectsByKeysAndAnnouncesOnlyUserChoices) {
    TComboBox cbb{&form, "cbbRegime", &form};
    cbb.setItems({"1 - Simples", "2 - Normal", "3 - Estimativa"});
    int changes = 0;
    cbb.OnChange = [&](TObject&) { ++changes; };
    cbb.setItemIndex(1); // programmatic: no OnChange, like the familiar toolkit
    EXPECT_EQ(cbb.Text(), "2 - Normal");
    EXPECT_EQ(changes, 0);
    // Choosing an item also moves the focus to the list, so the keys sent to form below reach cbb.
    EXPECT_EQ(gesture::selectItem(cbb, 2), Outcome::Done);
    EXPECT_EQ(form.ActiveControl(), &cbb);
    EXPECT_EQ(gesture::typeChar(form, U'1'), Outcome::Done);
    EXPECT_EQ(cbb.ItemIndex(), 0);
    EXPECT_EQ(gesture::pressKey(form, VK_DOWN), Outcome::Done);
    EXPECT_EQ(cbb.Text(), "2 - Normal");
    EXPECT_EQ(gesture::typeChar(form, U'9'), Outcome::Refused);
    // One change each for picking item 2, typing 1, which selects the item starting with it, and
    // pressing Down. The refused 9 matches no item and adds none.
    EXPECT_EQ(changes, 3);
    // Replacing the items drops the selection, so the index becomes -1 instead of pointing into
    // the new list.
    cbb.setItems({"1 - Sim"});
    EXPECT_EQ(cbb.ItemIndex(), -1);
    EXPECT_EQ(cbb.Text(), "");
}

} // namespace
} // namespace dimesc::ui::testing
