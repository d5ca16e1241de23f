/*
 * Stands in for the host by logging calls and answering from queues or callbacks without opening
 * windows. Queued answers and scripts are used up from the front, so they must be added in the
 * order the calls will come. ApplicationScope connects such services to the shared Application
 * object and resets that object when it ends.
 */
#include "platform/ui/recording_services.h"

namespace dimesc::ui {

void RecordingServices::showError(const std::string& text) {
    // Logged before the callback runs, so onError already finds this entry in the log.
    log_.push_back({"error", text});
    if (onError) {
        onError(text);
    }
}

void RecordingServices::showInfo(const std::string& text) {
    log_.push_back({"info", text});
}

void RecordingServices::showFailure(const std::string& text) {
    log_.push_back({"failure", text});
}

void RecordingServices::showWait(TForm* over, int kind, const std::string& caption) {
    log_.push_back({"wait", caption});
    waitShowing_ = true;
    waitOver_ = over;
    waitKind_ = kind;
}

void RecordingServices::updateWait(const std::string& progress) {
    log_.push_back({"progress", progress});
}

void RecordingServices::hideWait() {
    log_.push_back({"hideWait", {}});
    waitShowing_ = false;
    // waitKind_ is not reset and still tells the kind of the last wait window.
    waitOver_ = nullptr;
}

std::optional<std::size_t> RecordingServices::pickRow(const PickRequest& request) {
    log_.push_back({"pick", request.title});
    pickRequests_.push_back(request);
    if (onPick) {
        // Answers queued with answerPick stay in the queue while onPick is set.
        return onPick(request);
    }
    if (pickAnswers_.empty()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> answer = pickAnswers_.front();
    pickAnswers_.pop_front();
    return answer;
}

void RecordingServices::runModal(TForm& form) {
    log_.push_back({"modal", form.Name()});
    if (!modalScripts_.empty()) {
        // Taken off the queue before it runs, so a script that opens another modal form gets the
        // next script and not itself again.
        const std::function<void(TForm&)> script = std::move(modalScripts_.front());
        modalScripts_.pop_front();
        script(form);
    } else if (onModal) {
        onModal(form);
    }
}

void RecordingServices::cursorChanged(TCursor cursor) {
    log_.push_back({"cursor", cursorName(cursor)});
}

std::vector<std::string> RecordingServices::texts(std::string_view kind) const {
    std::vector<std::string> result;
    for (const Entry& entry : log_) {
        if (entry.kind == kind) {
            result.push_back(entry.text);
        }
    }
    return result;
}

void RecordingServices::clear() {
    // Queued answers, modal scripts and the wait state are kept; only the records go.
    log_.clear();
    pickRequests_.clear();
}

ApplicationScope::ApplicationScope(HostServices& services) {
    // The application gets a pointer, so the services must outlive this scope.
    Application().setServices(&services);
    Application().clock().useSystemDate();
}

ApplicationScope::~ApplicationScope() {
    TApplication& app = Application();
    // Forms go first, while the services and observer are still installed for their OnDestroy
    // handlers.
    app.destroyAllForms();
    app.setObserver({});
    app.setProcessMessagesHook({});
    app.screen().setCursor(crDefault);
    app.setServices(nullptr);
    app.setMainForm(nullptr);
    app.clock().useSystemDate();
}

} // namespace dimesc::ui
