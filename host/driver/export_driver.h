#pragma once
// `dimesc-host export`: a careful user at the keyboard of the export screen. The driver reaches the
// screens only as forms with named controls and sends them user input only through ui::gesture.
//
// 1. It types each given value key by key into its field, in tab order, focusing the field first
//    and leaving it with Tab, so the checks of leaving a field run as they do for a person
//    (--balance-sheet ticks the box before the statement fields).
// 2. It presses the parameters button, applies the --param values over what the parameters screen
//    loaded, and presses Enter; a refused confirm is cancelled with Escape and ends the run.
// 3. It clicks export; should the click open the parameters screen, it handles that screen as in
//    step 2 and clicks export once more.
//
// A message raised while leaving a field that puts the focus on a field whose value the driver has
// not typed yet is a question of the screen (leaving the initial month asks for the final one): the
// driver answers it by typing that value. Any other message ends the run.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_session.h"
#include "host/driver/cli_services.h"
#include "host/driver/export_request.h"
#include "platform/ui/edit.h"

namespace dimesc::host {

inline constexpr std::string_view ExportScreenName = "frmDimeSC";

class ExportDriver {
  public:
    // Drives `screen`, the open export screen; becomes the runner of modal forms meanwhile.
    ExportDriver(CliServices& services, const ExportRequest& request, ui::TForm& screen);
    ~ExportDriver();
    ExportDriver(const ExportDriver&) = delete;
    ExportDriver& operator=(const ExportDriver&) = delete;

    // The exit status (host_errors.h). Raises UsageError for a value whose field is disabled when the
    // driver reaches it.
    int run();

  private:
    using Ending = std::optional<int>; // the exit status when a step ended the run

    Ending fillFields();
    Ending fill(std::string_view name);
    Ending focusOn(ui::TWinControl& control);
    Ending clearText(ui::TEdit& edit);
    Ending typeText(ui::TEdit& edit, const std::string& text);
    Ending tickBalanceSheet();
    // After a gesture that moved the focus away from a field: nothing said, a question to answer,
    // or a message that ends the run.
    Ending leave(ui::Outcome outcome);
    // After a gesture on one control: any message, failure or refusal ends the run.
    Ending afterGesture(ui::Outcome outcome, const ui::TControl& control, const std::string& what);

    Ending setParameters();
    int exportDeclaration();
    void driveParametersScreen(ui::TForm& form);
    bool applyParams(ui::TForm& form);
    void addParamHint(const ui::TForm& form, std::vector<Dialog>& dialogs) const;

    // Raises UsageError naming the missing option when a disabled field waits for another's value.
    void refuseWithoutWhatItNeeds(const ExportField& field) const;
    // Raises UsageError saying why a field is disabled and what to do instead.
    [[noreturn]] void refuseDisabled(const ExportField& field) const;
    // What a message calls the giver of a value, as the user wrote it: the option of the command
    // line ("--tax") or the list's column ("a coluna tax"); `withoutIt` advises leaving it out.
    std::string named(std::string_view option) const;
    std::string withoutIt(std::string_view option) const;
    bool pending(std::string_view name) const;
    FieldValue takePending(std::string_view name);
    std::vector<Dialog> flush();

    CliServices& services_;
    const ExportRequest& request_;
    ui::TForm& screen_;
    std::vector<FieldValue> pending_; // the values not typed yet
    int parametersScreenRuns_ = 0;
    bool parametersAbandoned_ = false;
    bool personAsked_ = false; // the services let a person finish the parameters screen
};

// Opens the export screen through the module entry and drives it; returns the exit status.
int runExport(HostSession& session, CliServices& services, const ExportRequest& request);
// The same, the module entry called as the front end calls it (the Qt main window's menu entry).
using OpenScreen = std::function<ui::Outcome()>;
int runExport(const OpenScreen& openModule, CliServices& services, const ExportRequest& request);

} // namespace dimesc::host
