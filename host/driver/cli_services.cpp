/*
 * Writes each dialog as one line on the stream, or queues it while holding is on. The failure and
 * info counters move at once either way, so failed() can be true before the text is out.
 */
#include "host/driver/cli_services.h"

namespace dimesc::host {

void CliServices::showInfo(const std::string& text) {
    ++infos_;
    show({"info", text});
}

void CliServices::showFailure(const std::string& text) {
    ++failures_;
    show({"failure", text});
}

void CliServices::runModal(ui::TForm& form) {
    if (modalRunner_) {
        modalRunner_(form);
    }
}

// The swap empties held_ as it hands the dialogs over, so each is given out once.
std::vector<Dialog> CliServices::takeHeld() {
    std::vector<Dialog> held;
    held.swap(held_);
    return held;
}

void CliServices::write(const Dialog& dialog) {
    out_ << dialog.kind << ": " << dialog.text << std::endl;
    lastText_ = dialog.text;
}

void CliServices::write(const std::vector<Dialog>& dialogs) {
    for (const Dialog& dialog : dialogs) {
        write(dialog);
    }
}

// Goes straight out even while holding, ahead of dialogs still queued.
void CliServices::note(const std::string& text) {
    out_ << "dimesc-host: " << text << std::endl;
    lastText_ = text;
}

void CliServices::startRun() {
    held_.clear();
    failures_ = 0;
    infos_ = 0;
    writtenFile_.clear();
    lastText_.clear();
}

void CliServices::show(Dialog dialog) {
    if (holding_) {
        held_.push_back(std::move(dialog));
    } else {
        write(dialog);
    }
}

} // namespace dimesc::host
