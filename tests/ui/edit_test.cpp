/*
 * Drives edits with typed characters, keys and programmatic texts, then compares the stored text,
 * the displayed text, the caret and the number of OnChange calls. A mask has three parts separated
 * by semicolons: the positions, a flag that decides whether Text keeps literals and blanks, and
 * the blank character. Text follows the flag, while EditText shows the whole mask with its blanks
 * in either case.
 */
#include "ui_fixture.h"

namespace dimesc::ui::testing {
namespace {

// The members are built before the constructor body, form first because edit needs it as owner and
// parent. The form is shown before SetFocus because a control on a hidden form cannot take the
// focus.
class EditTest : public UiTest {
  protected:
    EditTest() {
        form.Show();
        edit.OnChange = [this](TObject&) { ++changes; };
        edit.SetFocus();
    }
    TForm& form = *Application().CreateForm<TForm>("frmEdit");
    TMaskEdit edit{&form, "medCodigo", &form};
    int changes = 0;
};

// One mask and the characters typed into it, with the expected results of Text() and EditText().
struct MaskCase {
    const char* mask;
    const char* typed;
    const char* text;
    const char* editText;
};

// Typing 032024 under 99/9999 fills six digit positions and skips the slash. Flag 1 gives the Text
// 03/2024 and flag 0 gives 032024, while EditText is 03/2024 for both.
TEST_F(EditTest, MaskedTextsWhenEmptyPartlyFilledAndFull) {
    const std::vector<MaskCase> cases = {
        {"99;0; ", "", "", "  "},
        {"99;0; ", "1", "1", "1 "},
        {"99;0; ", "12", "12", "12"},
        {"99;1; ", "", "  ", "  "},
        {"99;1; ", "1", "1 ", "1 "},
        {"99;1; ", "12", "12", "12"},
        {"9999999999;0; ", "", "", "          "},
        {"9999999999;0; ", "123", "123", "123       "},
        {"9999999999;0; ", "1234567890", "1234567890", "1234567890"},
        {"99/9999;1; ", "", "  /    ", "  /    "},
        {"99/9999;1; ", "1", "1 /    ", "1 /    "},
        {"99/9999;1; ", "032024", "03/2024", "03/2024"},
        {"99/9999;0; ", "032024", "032024", "03/2024"},
        {"99/9999;0;_", "03", "03", "03/____"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + " typed \"" + c.typed + "\"");
        edit.setEditMask(c.mask);
        // A new mask keeps the old text, so the previous row must be cleared and the caret put
        // back at the start.
        edit.Clear();
        edit.setSelection(0, 0);
        EXPECT_EQ(gesture::typeText(edit, c.typed), Outcome::Done);
        EXPECT_EQ(edit.Text(), c.text);
        EXPECT_EQ(edit.EditText(), c.editText);
    }
}

TEST_F(EditTest, AMaskRefusesCharactersItsPositionDoesNotTake) {
    edit.setEditMask("99;0; ");
    // Counting starts after the mask is set. The refused a, space and 3 add nothing, and the
    // accepted 1 and 2 add one each.
    changes = 0;
    EXPECT_EQ(gesture::typeChar(edit, U'a'), Outcome::Refused);
    EXPECT_EQ(gesture::typeChar(edit, U' '), Outcome::Refused);
    EXPECT_EQ(gesture::typeText(edit, "12"), Outcome::Done);
    EXPECT_EQ(gesture::typeChar(edit, U'3'), Outcome::Refused); // no position left
    EXPECT_EQ(edit.Text(), "12");
    EXPECT_EQ(changes, 2);
}

TEST_F(EditTest, ProgrammaticTextsUnderMasks) {
    edit.setEditMask("99;1; ");
    edit.setText("");
    EXPECT_EQ(edit.Text(), "  ");
    edit.setText("01");
    EXPECT_EQ(edit.Text(), "01");
    // The single digit is padded with a blank because flag 1 reports unfilled positions too.
    edit.setText("7");
    EXPECT_EQ(edit.Text(), "7 ");

    edit.setEditMask("99;0; ");
    EXPECT_EQ(edit.Text(), "7"); // the mask change keeps the text
    edit.setText("1");
    EXPECT_EQ(edit.EditText(), "1 ");

    edit.setEditMask("99/9999;1; ");
    // The slash in the given text lines up with the literal of the mask and does not use up a
    // digit position.
    edit.setText("12/2024");
    EXPECT_EQ(edit.Text(), "12/2024");
}

TEST_F(EditTest, BackspaceClearsThePreviousPositionSkippingLiterals) {
    edit.setEditMask("99/9999;1; ");
    edit.Clear();
    // 1 and 2 fill the positions before the slash and 3 goes after it. The first Backspace clears
    // the 3, the second steps over the slash to the 2, and 45 then refills from there.
    ASSERT_EQ(gesture::typeText(edit, "123"), Outcome::Done);
    EXPECT_EQ(edit.EditText(), "12/3   ");
    EXPECT_EQ(gesture::pressKey(edit, VK_BACK), Outcome::Done);
    EXPECT_EQ(edit.EditText(), "12/    ");
    EXPECT_EQ(gesture::pressKey(edit, VK_BACK), Outcome::Done);
    EXPECT_EQ(edit.EditText(), "1 /    ");
    EXPECT_EQ(gesture::typeText(edit, "45"), Outcome::Done);
    EXPECT_EQ(edit.Text(), "14/5   ");
}

TEST_F(EditTest, MaxLengthCountsCharactersNotBytes) {
    edit.setEditMask("");
    edit.setMaxLength(3);
    // Three characters but five bytes, so a limit counted in bytes would refuse part of it.
    EXPECT_EQ(gesture::typeText(edit, "ção"), Outcome::Done);
    EXPECT_EQ(gesture::typeChar(edit, U'x'), Outcome::Refused);
    EXPECT_EQ(edit.Text(), "ção");
    EXPECT_EQ(edit.SelStart(), 3);
    edit.setSelection(0, 1); // replacing the selection needs no extra room
    EXPECT_EQ(gesture::typeChar(edit, U'c'), Outcome::Done);
    EXPECT_EQ(edit.Text(), "cão");
}

TEST_F(EditTest, OnChangeFiresOnlyWhenTheTextReallyChanges) {
    edit.setEditMask("9999999999;0; ");
    changes = 0;
    edit.setText("123");
    edit.setText("123");
    edit.setText("123 "); // the same content under this mask
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(gesture::pressKey(edit, VK_BACK), Outcome::Done);
    EXPECT_EQ(edit.Text(), "12");
    EXPECT_EQ(changes, 2);
    edit.setSelection(0, 0);
    // The key is accepted even though it has nothing to delete, unlike Backspace in a read-only
    // edit, which is refused.
    EXPECT_EQ(gesture::pressKey(edit, VK_BACK), Outcome::Done); // nothing before the caret
    EXPECT_EQ(changes, 2);
}

TEST_F(EditTest, EnteringByTabSelectsAllSoTypingReplaces) {
    TEdit other{&form, "edtOutro", &form};
    edit.setEditMask("99/9999;1; ");
    edit.setText("12/2024");
    other.SetFocus();
    // other comes last in the tab order, so Tab wraps round to edit. The selection covers the 7
    // characters of 12/2024, slash included.
    ASSERT_EQ(gesture::tab(form), Outcome::Done);
    ASSERT_EQ(form.ActiveControl(), &edit);
    EXPECT_EQ(edit.SelLength(), 7);
    EXPECT_EQ(gesture::typeText(form, "012025"), Outcome::Done);
    EXPECT_EQ(edit.Text(), "01/2025");

    other.setText("abc");
    ASSERT_EQ(gesture::tab(form), Outcome::Done);
    EXPECT_EQ(gesture::typeChar(form, U'x'), Outcome::Done);
    EXPECT_EQ(other.Text(), "x");

    other.setText("abc");
    ASSERT_EQ(gesture::focus(edit), Outcome::Done);
    ASSERT_EQ(gesture::focus(other), Outcome::Done); // by mouse: caret at the end, nothing selected
    EXPECT_EQ(gesture::typeChar(form, U'd'), Outcome::Done);
    EXPECT_EQ(other.Text(), "abcd");
}

TEST_F(EditTest, ReadOnlyRefusesTyping) {
    edit.setEditMask("");
    edit.setText("fixo");
    edit.setReadOnly(true);
    EXPECT_EQ(gesture::typeChar(edit, U'x'), Outcome::Refused);
    EXPECT_EQ(gesture::pressKey(edit, VK_BACK), Outcome::Refused);
    EXPECT_EQ(edit.Text(), "fixo");
}

TEST(MaskPatternTest, RejectsAMalformedMask) {
    // The flag is neither 0 nor 1 here, and the next mask ends in a backslash with nothing after
    // it.
    EXPECT_THROW(MaskPattern("99;2; "), std::invalid_argument);
    EXPECT_THROW(MaskPattern("99\\"), std::invalid_argument);
}

} // namespace
} // namespace dimesc::ui::testing
