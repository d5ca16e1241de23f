#pragma once
// Host services for tests: every call is recorded; pick lists and modal forms follow a script.

#include "platform/ui/application.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::ui {

class RecordingServices : public HostServices {
  public:
    // kind: "error", "info", "failure", "wait" (text: the caption), "progress", "hideWait",
    // "pick" (text: the title), "modal" (text: the form's name), "cursor" (text: cursorName).
    struct Entry {
        std::string kind;
        std::string text;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void showError(const std::string& text) override;
    void showInfo(const std::string& text) override;
    void showFailure(const std::string& text) override;
    void showWait(TForm* over, int kind, const std::string& caption) override;
    void updateWait(const std::string& progress) override;
    void hideWait() override;
    std::optional<std::size_t> pickRow(const PickRequest& request) override;
    void runModal(TForm& form) override;
    void cursorChanged(TCursor cursor) override;

    const std::vector<Entry>& log() const { return log_; }
    std::vector<std::string> texts(std::string_view kind) const;
    std::vector<std::string> errors() const { return texts("error"); }
    std::vector<std::string> infos() const { return texts("info"); }
    std::vector<std::string> failures() const { return texts("failure"); }
    void clear();

    // Wait window state.
    bool waitShowing() const { return waitShowing_; }
    TForm* waitOver() const { return waitOver_; }
    int waitKind() const { return waitKind_; }

    // Pick lists: answers are taken in order; with none left the list is closed without a pick.
    // onPick, when set, answers instead.
    void answerPick(std::optional<std::size_t> row) { pickAnswers_.push_back(row); }
    std::function<std::optional<std::size_t>(const PickRequest&)> onPick;
    const std::vector<PickRequest>& pickRequests() const { return pickRequests_; }

    // Modal forms: each queued script drives one modal form, in order; then onModal, when set;
    // otherwise the form is left as it is (ShowModal closes it).
    void scriptModal(std::function<void(TForm&)> script) { modalScripts_.push_back(std::move(script)); }
    std::function<void(TForm&)> onModal;

    // Called with the text of each error dialog while it is "showing" (e.g. to look at the focus).
    std::function<void(const std::string&)> onError;

  private:
    std::vector<Entry> log_;
    bool waitShowing_ = false;
    TForm* waitOver_ = nullptr;
    int waitKind_ = 0;
    std::deque<std::optional<std::size_t>> pickAnswers_;
    std::vector<PickRequest> pickRequests_;
    std::deque<std::function<void(TForm&)>> modalScripts_;
};

// For tests: installs services on the application for its lifetime; on destruction frees every
// form, clears the observers and the hook, and restores the default services, cursor and clock.
class ApplicationScope {
  public:
    explicit ApplicationScope(HostServices& services);
    ~ApplicationScope();
    ApplicationScope(const ApplicationScope&) = delete;
    ApplicationScope& operator=(const ApplicationScope&) = delete;
};

} // namespace dimesc::ui
