/*
 * Works the export screen by gestures, as a person would: it fills the fields, goes through the
 * parameters screen and clicks the export button. Dialogs are held back meanwhile, and after a
 * gesture the driver takes them and decides whether to answer, go on or stop. A step gives an
 * empty Ending to go on and an exit status to stop; values the screen cannot take raise
 * UsageError. The parameters screen is modal and is driven from a callback inside the click that
 * opens it, so it reports back through parametersScreenRuns_ and parametersAbandoned_.
 */
#include "host/driver/export_driver.h"

#include <algorithm>

#include "host/core/host_errors.h"
#include "platform/library/utils.h"
#include "platform/ui/gestures.h"
#include "platform/ui/utf8.h"

namespace dimesc::host {

namespace {

using ui::Outcome;

constexpr std::string_view ParametersButton = "sbtParam";
constexpr std::string_view ExportButton = "sbtImportExport";

// A missing control and one of another type both give a null pointer here and end in the same
// HostFailure, so callers can use the reference without a test.
template <class Control> Control& controlOf(const ui::TForm& form, std::string_view name) {
    auto* control = dynamic_cast<Control*>(form.findControl(name));
    if (control == nullptr) {
        throw HostFailure("A tela " + form.Name() + " não tem o controle " + std::string(name) + ".");
    }
    return *control;
}

// The option that fills a control, for the messages; a control no option fills is named as it is.
std::string optionOf(const ui::TControl& control) {
    const ExportField* field = exportFieldOfControl(control.Name());
    if (field != nullptr) {
        return std::string(field->option);
    }
    if (const std::string_view param = paramFieldOfControl(control.Name()); !param.empty()) {
        return "--param " + std::string(param);
    }
    return control.Name();
}

// A list's column is the option without its dashes; a parameter's is param.FIELD.
std::string columnOf(std::string_view option) {
    // "--param X" loses its dashes and its space becomes a dot: "param.X". The option must have at
    // least its two dashes.
    std::string column(option.substr(2));
    std::replace(column.begin(), column.end(), ' ', '.');
    return column;
}

std::string quoted(char32_t ch) {
    return "'" + ui::toUtf8(ch) + "'";
}

// Keeps the dialogs back while the driver runs, so that it decides what each one means.
class HoldingScope {
  public:
    // From here on showError, showInfo and showFailure queue their text. The destructor also runs
    // when a step throws, so dialogs still held are written before the exception reaches the
    // caller.
    explicit HoldingScope(CliServices& services) : services_(services) { services_.setHolding(true); }
    ~HoldingScope() {
        services_.setHolding(false);
        services_.write(services_.takeHeld());
    }
    HoldingScope(const HoldingScope&) = delete;
    HoldingScope& operator=(const HoldingScope&) = delete;

  private:
    CliServices& services_;
};

} // namespace

// pending_ is the list of values still to be typed and shrinks as the run goes on, while
// request_.fields stays whole for questions about what was given.
ExportDriver::ExportDriver(CliServices& services, const ExportRequest& request, ui::TForm& screen)
    : services_(services), request_(request), screen_(screen), pending_(request.fields) {
    services_.setModalRunner([this](ui::TForm& form) { driveParametersScreen(form); });
}

// The runner holds this driver's address; left in place, a modal form opened later would call into
// a destroyed object.
ExportDriver::~ExportDriver() {
    services_.setModalRunner(nullptr);
}

int ExportDriver::run() {
    const HoldingScope holding(services_);
    if (auto ended = fillFields()) {
        return *ended;
    }
    if (auto ended = setParameters()) {
        return *ended;
    }
    return exportDeclaration();
}

// ---- Step 1: the fields, in tab order ----

ExportDriver::Ending ExportDriver::fillFields() {
    for (const ExportField& field : exportFields()) {
        // The box is ticked when the loop reaches the first statement field, before that field is
        // filled, and also when the request gives no value for it.
        if (field.control == FirstStatementField && request_.balanceSheet) {
            if (auto ended = tickBalanceSheet()) {
                return ended;
            }
        }
        // Asked afresh for each field, because leave() may already have filled a later one in
        // answer to a question.
        if (pending(field.control)) {
            if (auto ended = fill(field.control)) {
                return ended;
            }
        }
    }
    return std::nullopt;
}

ExportDriver::Ending ExportDriver::fill(std::string_view name) {
    // Taken out before it is typed. If the screen then asks for the same field again, leave()
    // finds nothing pending for it and stops, so fill() and leave() cannot call each other
    // forever.
    const FieldValue value = takePending(name);
    auto& edit = controlOf<ui::TEdit>(screen_, name);
    // The first call throws if a field this one depends on was not given, else returns; the second
    // always throws. Nothing is typed into a disabled field.
    if (!edit.effectivelyEnabled()) {
        refuseWithoutWhatItNeeds(*value.field);
        refuseDisabled(*value.field);
    }
    if (auto ended = focusOn(edit)) {
        return ended;
    }
    if (auto ended = clearText(edit)) {
        return ended;
    }
    if (auto ended = typeText(edit, value.value)) {
        return ended;
    }
    // Tabbing out makes the screen check the field, and leave() reads what came of it.
    return leave(ui::gesture::tab(screen_));
}

ExportDriver::Ending ExportDriver::focusOn(ui::TWinControl& control) {
    // Leaving the field that holds the focus may ask a question; once it is answered, try again.
    for (int attempt = 0; attempt < 2 && !control.Focused(); ++attempt) {
        // An empty Ending does not prove that the cursor arrived: leave() may have filled another
        // field and tabbed on from there. Hence the second attempt, and the test after the loop.
        if (auto ended = leave(ui::gesture::focus(control))) {
            return ended;
        }
    }
    if (!control.Focused()) {
        services_.note("o cursor não chega ao campo de " + optionOf(control) + "; a exportação parou.");
        return exit_status::Message;
    }
    return std::nullopt;
}

// A field the screen filled already (the accounting month) is emptied key by key first.
ExportDriver::Ending ExportDriver::clearText(ui::TEdit& edit) {
    if (lib::EmptyString(edit.Text())) {
        return std::nullopt;
    }
    // End puts the cursor behind the last character, so that Backspace finds the whole text before
    // it.
    if (auto ended = afterGesture(ui::gesture::pressKey(edit, ui::VK_END), edit, "a tecla End")) {
        return ended;
    }
    // Counted in characters and not bytes, as a key press removes one character: "é" is two bytes
    // but one press. The count also ends the loop if some character will not go.
    const std::size_t positions = ui::codePointCount(edit.EditText());
    for (std::size_t i = 0; i < positions && !lib::EmptyString(edit.Text()); ++i) {
        if (auto ended = afterGesture(ui::gesture::pressKey(edit, ui::VK_BACK), edit, "a tecla Backspace")) {
            return ended;
        }
    }
    return std::nullopt;
}

ExportDriver::Ending ExportDriver::typeText(ui::TEdit& edit, const std::string& text) {
    // One key press per code point: "ação" is six bytes but four presses. The first one refused
    // stops the typing.
    for (const char32_t ch : ui::toCodePoints(text)) {
        if (auto ended = afterGesture(ui::gesture::typeChar(edit, ch), edit, "o caractere " + quoted(ch))) {
            return ended;
        }
    }
    return std::nullopt;
}

ExportDriver::Ending ExportDriver::tickBalanceSheet() {
    auto& box = controlOf<ui::TCheckBox>(screen_, BalanceSheetBox);
    // A click toggles the box, so clicking one already ticked would clear it.
    if (box.Checked()) {
        return std::nullopt;
    }
    if (!box.effectivelyEnabled()) {
        throw UsageError(named(BalanceSheetOption) +
                         ": a tela não deixa marcar o balanço patrimonial agora; " +
                         withoutIt(BalanceSheetOption) + ".");
    }
    return leave(ui::gesture::click(box));
}

// Decides what leaving a field meant. A failure comes first and ends the run. With no dialog, the
// gesture's outcome decides. With dialogs, the cursor's place tells a question from a message that
// ends the run.
ExportDriver::Ending ExportDriver::leave(Outcome outcome) {
    std::vector<Dialog> dialogs = services_.takeHeld();
    if (services_.failed()) {
        services_.write(dialogs);
        return exit_status::Failure;
    }
    if (dialogs.empty()) {
        if (outcome == Outcome::Done) {
            return std::nullopt;
        }
        services_.note("a tela não deixou sair do campo (" + std::string(ui::outcomeName(outcome)) +
                       "); a exportação parou.");
        return exit_status::Message;
    }
    const ui::TWinControl* focused = screen_.ActiveControl();
    // The screen put the cursor on a field whose value is still waiting, so that value is the
    // answer. If leaving A brings a message and moves to B, B is filled now and the loop in
    // fillFields() skips it later.
    if (focused != nullptr && pending(focused->Name())) {
        if (request_.verbose) {
            // Marked as answered, so that a run that went well does not read as an error.
            for (const Dialog& dialog : dialogs) {
                services_.write({"answered", dialog.text});
            }
        }
        // The answered dialogs are not written as errors. The recursion ends because each fill()
        // takes one value from pending_.
        return fill(focused->Name());
    }
    services_.write(dialogs);
    return exit_status::Message;
}

// Stricter than leave(): any dialog ends the run here, as none is expected in the middle of
// typing. The dialogs are written first, so the reason is out before the status is given.
ExportDriver::Ending ExportDriver::afterGesture(Outcome outcome, const ui::TControl& control,
                                                const std::string& what) {
    const std::vector<Dialog> dialogs = flush();
    if (services_.failed()) {
        return exit_status::Failure;
    }
    if (!dialogs.empty()) {
        return exit_status::Message;
    }
    if (outcome == Outcome::Done) {
        return std::nullopt;
    }
    services_.note(optionOf(control) + ": a tela não aceitou " + what + ".");
    return exit_status::Message;
}

// ---- Step 2: the parameters screen ----

ExportDriver::Ending ExportDriver::setParameters() {
    // driveParametersScreen() raises this counter during the click, so an equal number afterwards
    // means that the screen did not open.
    const int runs = parametersScreenRuns_;
    auto& button = controlOf<ui::TControl>(screen_, ParametersButton);
    const Outcome outcome = ui::gesture::click(button);
    const std::vector<Dialog> dialogs = flush();
    if (services_.failed()) {
        return exit_status::Failure;
    }
    if (parametersScreenRuns_ == runs) {
        // If a dialog came instead of the screen, it has already been written and explains the
        // stop.
        if (dialogs.empty()) {
            services_.note("o botão de parâmetros não abriu a tela de parâmetros (" +
                           std::string(ui::outcomeName(outcome)) + ").");
        }
        return exit_status::Message;
    }
    if (parametersAbandoned_) {
        return exit_status::Message;
    }
    return std::nullopt;
}

// Runs inside the click that opened the screen: it only records how the screen ended.
void ExportDriver::driveParametersScreen(ui::TForm& form) {
    ++parametersScreenRuns_;
    // Assumed until proven otherwise, so each early way out counts as abandoned. It is cleared
    // when Enter closed the screen or a person finished it.
    parametersAbandoned_ = true;
    if (services_.failed()) {
        return; // its load failed; nothing is confirmed after a failure
    }
    if (applyParams(form)) {
        // Reached only when every value was taken. The dialogs are taken and not flushed, since
        // the hint must be added before they are written.
        const Outcome confirmed = ui::gesture::pressKey(form, ui::VK_RETURN);
        std::vector<Dialog> dialogs = services_.takeHeld();
        addParamHint(form, dialogs);
        services_.write(dialogs);
        // Whether the screen closed is what counts as acceptance, not the outcome of the key
        // press.
        if (!form.Visible()) {
            parametersAbandoned_ = false;
            return;
        }
        // A person is asked once per run: what they left is checked again by the export click,
        // which reopens the screen if a value is still missing, and a second refusal ends the run.
        if (!personAsked_ && services_.letPersonFinish(form)) {
            personAsked_ = true;
            parametersAbandoned_ = false;
            flush();
            return;
        }
        if (dialogs.empty() && !services_.failed()) {
            services_.note("a tela de parâmetros não aceitou Enter (" +
                           std::string(ui::outcomeName(confirmed)) + ").");
        }
    }
    // The confirm was refused (or a value was): the screen is still open, and Escape cancels it.
    if (ui::gesture::pressKey(form, ui::VK_ESCAPE) != Outcome::Done || form.Visible()) {
        // Escape did not close the screen, so it is closed directly; otherwise it could stay open
        // over the export screen.
        ui::gesture::closeForm(form);
    }
    flush();
}

// A refused confirm puts the cursor on the parameter it asks for: the message then says which --param
// would give it.
void ExportDriver::addParamHint(const ui::TForm& form, std::vector<Dialog>& dialogs) const {
    // The hint needs an error as the last dialog and the cursor on a control that some parameter
    // fills; in other cases the text stays as the screen gave it.
    const ui::TWinControl* focused = form.ActiveControl();
    const std::string_view field =
        focused == nullptr ? std::string_view() : paramFieldOfControl(focused->Name());
    if (!request_.optionHints || field.empty() || dialogs.empty() || dialogs.back().kind != "error") {
        return;
    }
    std::string& text = dialogs.back().text;
    if (!text.empty() && text.back() != ' ') {
        text += ' ';
    }
    const std::string option = "--param " + std::string(field);
    // For a parameter X the list's reader is told "na coluna param.X" and the command line's "com
    // --param X=VALOR".
    const std::string where =
        request_.fromList ? "na coluna " + columnOf(option) : "com " + option + "=VALOR";
    text += "Informe-o " + where + " (valores: dimesc-host export --list-params).";
}

// Stops at the first value refused. afterGesture() has then already written why, so false is all
// the caller needs.
bool ExportDriver::applyParams(ui::TForm& form) {
    for (const ParamValue& param : request_.params) {
        Ending ended;
        // A parameter with an item is chosen from a list by its index; one without is typed into a
        // field.
        if (param.item) {
            auto& list = controlOf<ui::TComboBox>(form, param.control);
            ended = afterGesture(ui::gesture::selectItem(list, *param.item), list,
                                 "o item " + list.Items().at(static_cast<std::size_t>(*param.item)));
        } else {
            auto& edit = controlOf<ui::TEdit>(form, param.control);
            // Does not go through focusOn(), whose leave() would try to answer a dialog with
            // values meant for the export screen.
            ended = afterGesture(ui::gesture::focus(edit), edit, "o cursor");
            if (!ended) {
                ended = clearText(edit);
            }
            if (!ended) {
                ended = typeText(edit, param.value);
            }
        }
        if (ended) {
            return false;
        }
    }
    return true;
}

// ---- Step 3: export ----

int ExportDriver::exportDeclaration() {
    auto& button = controlOf<ui::TControl>(screen_, ExportButton);
    // A click that sends the user to the parameters screen first is repeated once.
    for (int click = 0; click < 2; ++click) {
        // Both counters are noted before the click, so that what happened during it can be told
        // afterwards. They move even while the dialogs are held.
        const int runs = parametersScreenRuns_;
        const int infos = services_.infoCount();
        const Outcome outcome = ui::gesture::click(button);
        const std::vector<Dialog> dialogs = flush();
        if (services_.failed()) {
            return exit_status::Failure;
        }
        // The proof of success is a new info dialog; a click that ends well without one is not
        // enough.
        if (outcome == Outcome::Done && services_.infoCount() > infos) {
            return exit_status::Success;
        }
        // Goes round again only if this click opened the parameters screen and it was confirmed.
        // With the counter at 1 before and 2 after, the second click exports. If that one opens
        // the screen again, the loop ends and the status is Message.
        if (parametersScreenRuns_ == runs || parametersAbandoned_) {
            // An abandoned parameters screen has already said why.
            if (dialogs.empty() && parametersScreenRuns_ == runs) {
                services_.note("o botão de exportar terminou sem mensagem (" +
                               std::string(ui::outcomeName(outcome)) + ").");
            }
            return exit_status::Message;
        }
    }
    return exit_status::Message;
}

// ---- Pending values ----

bool ExportDriver::pending(std::string_view name) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const FieldValue& v) { return v.field->control == name; });
}

void ExportDriver::refuseWithoutWhatItNeeds(const ExportField& field) const {
    if (field.needs.empty()) {
        return;
    }
    // Searches the whole request and not pending_, since the needed value may have been typed
    // already.
    const bool given = std::any_of(request_.fields.begin(), request_.fields.end(),
                                   [&](const FieldValue& v) { return v.field->option == field.needs; });
    if (given) {
        return;
    }
    // Relies on needs naming an option that exportFieldOfOption() finds.
    const ExportField* needed = exportFieldOfOption(field.needs);
    throw UsageError("falta " + std::string(needed->what) + ": " + named(field.option) +
                     " só pode ser preenchido depois dele; informe " + named(field.needs) + ".");
}

void ExportDriver::refuseDisabled(const ExportField& field) const {
    std::string reason = field.whenDisabled.empty() ? "a tela não deixa preencher este campo agora"
                                                    : std::string(field.whenDisabled);
    std::string advice = withoutIt(field.option);
    // A field that depends on a flag gets that reason in place of whenDisabled, and the advice
    // offers both ways out: set the flag or drop the value.
    if (!field.onlyWith.empty()) {
        // A flag's column is ticked with S.
        reason =
            "este campo só é preenchido com " + named(field.onlyWith) + (request_.fromList ? " em S" : "");
        advice =
            (request_.fromList ? "escreva S nela" : "acrescente " + named(field.onlyWith)) + " ou " + advice;
    }
    throw UsageError(named(field.option) + ": " + reason + "; " + advice + ".");
}

// Speaks the user's language: "a coluna balance-sheet" for a list, "--balance-sheet" for the
// command line.
std::string ExportDriver::named(std::string_view option) const {
    return request_.fromList ? "a coluna " + columnOf(option) : std::string(option);
}

std::string ExportDriver::withoutIt(std::string_view option) const {
    return (request_.fromList ? "deixe vazia " : "retire a opção ") + named(option);
}

FieldValue ExportDriver::takePending(std::string_view name) {
    // There must be a pending value for this name, as the result of the search is used directly.
    // Both callers of fill() ask pending() first.
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const FieldValue& v) { return v.field->control == name; });
    // Copied before the erase, which destroys the element.
    FieldValue value = *it;
    pending_.erase(it);
    return value;
}

// Writes at once even while holding is on, and also gives the dialogs back so the caller can tell
// whether there were any.
std::vector<Dialog> ExportDriver::flush() {
    std::vector<Dialog> dialogs = services_.takeHeld();
    services_.write(dialogs);
    return dialogs;
}

int runExport(HostSession& session, CliServices& services, const ExportRequest& request) {
    return runExport([&session] { return session.openModule(); }, services, request);
}

int runExport(const OpenScreen& openModule, CliServices& services, const ExportRequest& request) {
    const Outcome opened = openModule();
    // Opening may report a failure without throwing. It is already written then, as holding has
    // not begun, so the status is enough and no second message follows.
    if (services.failed()) {
        return exit_status::Failure;
    }
    ui::TForm* screen = findForm(ExportScreenName);
    // Done alone is not enough: the screen must exist and be visible before its controls are
    // worked.
    if (opened != Outcome::Done || screen == nullptr || !screen->Visible()) {
        throw HostFailure("A tela de exportação não foi aberta.");
    }
    // Lives just for this run; when it goes, by return or by exception, its modal runner goes too.
    ExportDriver driver(services, request, *screen);
    return driver.run();
}

} // namespace dimesc::host
