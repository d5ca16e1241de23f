#pragma once
// The export screen over the demo database and the reference server, driven like a user.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/module_fixture.h"

namespace dimesc::testing {

class ExportScreenTest : public ModuleFixture {
  protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // Where the focus stands while each error dialog is showing.
        services.onError = [this](const std::string&) { focusAtError.push_back(focusedName()); };
    }

    static std::string focusedName() {
        if (frmDimeSC == nullptr || frmDimeSC->ActiveControl() == nullptr) {
            return {};
        }
        return frmDimeSC->ActiveControl()->Name();
    }

    // A handler or a check run as the screen runs it, inside a user's gesture.
    static ui::Outcome run(const std::function<void()>& action) { return ui::Application().dispatch(action); }

    // Puts the focus on the field and deletes its text with Backspace.
    static ui::Outcome erase(ui::TEdit& edit) {
        ui::Outcome outcome = ui::gesture::focus(edit);
        for (int i = 0; outcome == ui::Outcome::Done && i < 20 && !edit.Text().empty(); ++i) {
            outcome = ui::gesture::pressKey(edit, ui::VK_BACK);
        }
        return outcome;
    }

    // Replaces the field's text key by key and leaves it with Tab.
    ui::Outcome retypeAndTab(ui::TEdit& edit, std::string_view text) {
        const ui::Outcome erased = erase(edit);
        return erased == ui::Outcome::Done ? typeAndTab(edit, text) : erased;
    }

    // Types both months where they stand, without moving the focus, so no exit check runs yet.
    static void fillPeriod(TfrmDimeSC& screen, std::string_view from, std::string_view to) {
        ASSERT_EQ(ui::gesture::typeText(screen.depMesInicial, from), ui::Outcome::Done);
        ASSERT_EQ(ui::gesture::typeText(screen.depMesFinal, to), ui::Outcome::Done);
    }

    // Runs body on a newly opened screen with a clean log, and closes the screen afterwards.
    void onFreshScreen(const std::function<void(TfrmDimeSC&)>& body) {
        TfrmDimeSC& screen = openExportScreen();
        services.clear();
        focusAtError.clear();
        body(screen);
        if (frmDimeSC != nullptr) {
            ui::gesture::closeForm(*frmDimeSC);
        }
    }

    std::vector<std::string> focusAtError;
};

} // namespace dimesc::testing
