/*
 * Puts CLI11's help labels and parse errors into Portuguese. UsageTexts links two moments of a
 * parse: a validator made by checked stores its refusal, and parseErrorText later prefers that
 * text to the one CLI11 built around it.
 */
#include "host/usage/usage_texts.h"

#include <memory>

#include "host/core/host_errors.h"
#include "platform/ui/utf8.h"

namespace dimesc::host {

namespace {

// Lines up the help's columns by characters, not bytes: the value labels have accents ("CÓDIGO").
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        std::string line = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::size_t width = get_column_width();
        const std::size_t chars = ui::codePointCount(line);
        // With a width of 30, a left part of 12 characters gets 18 spaces; one of 30 or more puts
        // the description on the next line, indented by 30.
        line += chars < width ? std::string(width - chars, ' ') : "\n" + std::string(width, ' ');
        return line + make_option_desc(opt) + "\n";
    }
};

} // namespace

void translateHelp(CLI::App& app) {
    auto formatter = std::make_shared<HelpFormatter>();
    app.formatter(formatter);
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPÇÕES");
    formatter->label("SUBCOMMAND", "COMANDO");
    formatter->label("SUBCOMMANDS", "COMANDOS");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "(obrigatório)");
    formatter->column_width(30);
    app.option_defaults()->group("Opções");
    app.set_help_flag("-h,--help", "mostra esta ajuda e termina");
}

std::string seeHelp(const std::string& command) {
    return "(veja " + std::string(Program) + (command.empty() ? "" : " " + command) + " --help)";
}

std::string extrasText(const std::vector<std::string>& extras, const std::string& command) {
    // The list must hold at least one word, since front() on an empty vector is undefined.
    const std::string& first = extras.front();
    return (first.starts_with("-") ? "opção desconhecida: " : "argumento não esperado: ") + first + " " +
           seeHelp(command) + ".";
}

CLI::Validator UsageTexts::checked(std::string option, std::function<void(const std::string&)> check) {
    // The validator keeps a pointer to this object, which must therefore outlive the parse and
    // stay at its address. For CLI11 an empty result means the value is accepted.
    return CLI::Validator(
        [this, option = std::move(option), check = std::move(check)](std::string& value) {
            try {
                check(value);
                return std::string();
            } catch (const UsageError& error) {
                refusal_ = option + ": " + error.what();
                return refusal_;
            }
        },
        "");
}

std::string UsageTexts::parseErrorText(const CLI::ParseError& error, const std::string& command) const {
    const std::string what = error.what();
    if (!refusal_.empty()) {
        return refusal_;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // "--tax: 1 required TEXT missing"
        return what.substr(0, what.find(':')) + ": falta o valor da opção " + seeHelp(command) + ".";
    }
    // "--screen requires --screenshot"
    constexpr std::string_view Requires = " requires ";
    // Both the error type and the separator must match. In the example the separator is at 8 and
    // has 10 characters, so the second option starts at 18.
    if (const std::size_t at = what.find(Requires);
        dynamic_cast<const CLI::RequiresError*>(&error) != nullptr && at != std::string::npos) {
        return what.substr(0, at) + " só vale com " + what.substr(at + Requires.size()) + " " +
               seeHelp(command) + ".";
    }
    return "linha de comando inválida: " + what + " " + seeHelp(command) + ".";
}

} // namespace dimesc::host
