#pragma once
// The headless front end's host services: every dialog becomes one line on the error stream
// ("error: TEXT", "info: TEXT", "failure: TEXT", the text exactly as given), and modal forms are
// driven by whoever set the modal runner. There are no pick lists and no wait window to show.
//
// While holding, dialogs are kept back in order instead of written: the export driver holds them
// while it fills the fields, to tell a question it answers from a message that ends the run.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui/application.h"

namespace dimesc::host {

struct Dialog {
    std::string kind; // "error", "info" or "failure"; "answered" for a question the driver answered
    std::string text;
    friend bool operator==(const Dialog&, const Dialog&) = default;
};

class CliServices : public ui::HostServices {
  public:
    explicit CliServices(std::ostream& out) : out_(out) {}

    void showError(const std::string& text) override { show({"error", text}); }
    void showInfo(const std::string& text) override;
    void showFailure(const std::string& text) override;
    void showWait(ui::TForm*, int, const std::string&) override {}
    void updateWait(const std::string&) override {}
    void hideWait() override {}
    std::optional<std::size_t> pickRow(const ui::PickRequest&) override { return std::nullopt; }
    void runModal(ui::TForm& form) override;
    void cursorChanged(ui::TCursor) override {}
    void fileWritten(const std::string& path) override { writtenFile_ = path; }
    // A screen the driver could not confirm (the parameters screen asking for a value no option gave):
    // a front end with a person at hand lets them finish it and returns true once they closed it. The
    // headless one has no one to ask.
    virtual bool letPersonFinish(ui::TForm& form) {
        (void)form;
        return false;
    }

    using ModalRunner = std::function<void(ui::TForm&)>;
    void setModalRunner(ModalRunner runner) { modalRunner_ = std::move(runner); }

    void setHolding(bool holding) { holding_ = holding; }
    std::vector<Dialog> takeHeld();
    void write(const Dialog& dialog);
    void write(const std::vector<Dialog>& dialogs);
    // A line of the host's own ("dimesc-host: TEXT"), for what no dialog tells.
    void note(const std::string& text);

    bool failed() const { return failures_ > 0; }
    int infoCount() const { return infos_; }
    // The full path of the file the last run put in place, empty when none.
    const std::string& writtenFile() const { return writtenFile_; }
    // The text of the last line written (a dialog's or a note's).
    const std::string& lastText() const { return lastText_; }
    // Forgets what earlier runs showed, for the next run of a batch.
    void startRun();

  private:
    void show(Dialog dialog);

    std::ostream& out_;
    ModalRunner modalRunner_;
    bool holding_ = false;
    std::vector<Dialog> held_;
    int failures_ = 0;
    int infos_ = 0;
    std::string writtenFile_;
    std::string lastText_;
};

} // namespace dimesc::host
