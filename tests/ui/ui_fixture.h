#pragma once
// A small screen and a recording host for the toolkit tests.

#include "platform/ui/recording_services.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dimesc::ui::testing {

// Layout (tab order as declared):
//   grbOuter { grbInner { edtA, edtB }, edtC }, edtD, chkFlag; sbtGo (flat button, no focus)
class SampleForm : public TForm {
  public:
    explicit SampleForm(TComponent* owner) : TForm(owner, "frmSample") {}

    TGroupBox grbOuter{this, "grbOuter", this};
    TGroupBox grbInner{this, "grbInner", &grbOuter};
    TEdit edtA{this, "edtA", &grbInner};
    TEdit edtB{this, "edtB", &grbInner};
    TEdit edtC{this, "edtC", &grbOuter};
    TEdit edtD{this, "edtD", this};
    TCheckBox chkFlag{this, "chkFlag", this};
    TSpeedButton sbtGo{this, "sbtGo", this};
};

class UiTest : public ::testing::Test {
  protected:
    UiTest() : scope_(services) {}

    // A shown sample form whose controls log "enter:NAME" / "exit:NAME".
    SampleForm& shownSample() {
        SampleForm& form = *Application().CreateForm<SampleForm>();
        for (TControl* control : form.controls()) {
            const std::string name = control->Name();
            control->OnEnter = [this, name](TObject&) { events.push_back("enter:" + name); };
            control->OnExit = [this, name](TObject&) { events.push_back("exit:" + name); };
        }
        form.Show();
        events.clear();
        return form;
    }

    RecordingServices services;
    std::vector<std::string> events;

  private:
    ApplicationScope scope_;
};

} // namespace dimesc::ui::testing
