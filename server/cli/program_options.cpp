/*
 * Turns a settings file into command-line arguments and puts the parser's help and errors into
 * Portuguese. withSettingsFile looks for --config in the raw arguments, collects the keys through
 * the INI parser's callback, checks each against the options the app has registered and places the
 * result ahead of the arguments given. The app's options must therefore be registered before it is
 * called, and before translateHelp, which regroups those it finds.
 */
#include "server/cli/program_options.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <CLI/CLI.hpp>
#include <ini.h>

namespace dimesc::server {

namespace {

constexpr std::string_view Program = "dimesc-server";

struct Setting {
    std::string key;
    std::string value;
};

struct SettingsFile {
    std::string path;
    std::vector<Setting> settings;
    std::string refusal; // the first key or section that is not known
};

// Called by the INI parser for each pair. It returns 1 even when refusing, since 0 would be
// reported as a syntax error on that line; the refusal waits in the file's record, and the pairs
// after it are ignored.
int takeSetting(void* user, const char* section, const char* key, const char* value) {
    auto& file = *static_cast<SettingsFile*>(user);
    if (!file.refusal.empty()) {
        return 1;
    }
    // The comparison is exact, case included. Keys written before any section arrive with an empty
    // section name and are refused too.
    if (std::string_view(section) != "Server") {
        file.refusal =
            "seção desconhecida [" + std::string(section) + "] em " + file.path + " (só há a seção [Server])";
        return 1;
    }
    file.settings.push_back({key, value});
    return 1;
}

SettingsFile readSettings(const std::string& path) {
    SettingsFile file{path, {}, {}};
    // The pointer closes the file on every way out, including the throws below, and does not call
    // fclose when the open failed.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "re"), std::fclose);
    if (!in) {
        throw UsageError("não foi possível ler o arquivo de configuração " + path);
    }
    const int line = ini_parse_file(in.get(), takeSetting, &file);
    if (line != 0) {
        throw UsageError("linha " + std::to_string(line) + " do arquivo de configuração " + path +
                         " não é uma linha de INI (CHAVE = VALOR)");
    }
    // Looked at after the syntax check, so a malformed line is reported ahead of an unknown
    // section.
    if (!file.refusal.empty()) {
        throw UsageError(file.refusal);
    }
    return file;
}

// The --config value, looked for before the program's options are parsed.
std::string configFileOf(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A --config that ends the arguments has no value; the result is then empty and the parser
        // is left to complain.
        if (args[i] == "--config" && i + 1 < args.size()) {
            return args[i + 1];
        }
        if (args[i].starts_with("--config=")) {
            return args[i].substr(9);
        }
    }
    return {};
}

bool givenOnCommandLine(const std::vector<std::string>& args, const std::string& option) {
    return std::any_of(args.begin(), args.end(), [&option](const std::string& arg) {
        // The equals sign is part of the prefix so that a longer name does not match: --tls must
        // not be found in --tls-cert.
        return arg == option || arg.starts_with(option + "=");
    });
}

// The options a settings file may set: the serving options, by their long names.
const CLI::Option* settableOption(const CLI::App& app, const std::string& key) {
    if (key.empty() || key == "config" || key == "help" || key == "version") {
        return nullptr;
    }
    const CLI::Option* option = app.get_option_no_throw("--" + key);
    return option != nullptr && option->check_lname(key) ? option : nullptr;
}

// Words are matched exactly, so "True" is refused. A key with nothing after the equals sign counts
// as no.
bool flagValue(const std::string& path, const Setting& setting) {
    static const std::vector<std::string> yes{"1", "true", "yes", "sim"};
    static const std::vector<std::string> no{"0", "false", "no", "não", ""};
    if (std::find(yes.begin(), yes.end(), setting.value) != yes.end()) {
        return true;
    }
    if (std::find(no.begin(), no.end(), setting.value) != no.end()) {
        return false;
    }
    throw UsageError("valor '" + setting.value + "' da chave " + setting.key + " em " + path +
                     " não é 1 nem 0");
}

// A key of one value given twice leaves unclear which was meant: neither is taken.
void refuseRepeated(const CLI::Option& option, const std::string& key, std::set<std::string>& seen,
                    const std::string& path) {
    // Options that accept several values may repeat, and each occurrence adds its own; flags and
    // options of one value may not.
    if (!seen.insert(key).second && option.get_items_expected_max() <= 1) {
        throw UsageError("a chave '" + key + "' aparece mais de uma vez em " + path +
                         " (ela aceita um só valor)");
    }
}

} // namespace

void translateHelp(CLI::App& app) {
    auto formatter = std::make_shared<CLI::Formatter>();
    app.formatter(formatter);
    formatter->label("Usage", "Uso");
    formatter->label("OPTIONS", "OPÇÕES");
    formatter->label("SUBCOMMAND", "COMANDO");
    formatter->label("SUBCOMMANDS", "COMANDOS");
    formatter->label("Subcommands", "Comandos");
    formatter->label("Positionals", "Argumentos");
    formatter->label("REQUIRED", "(obrigatório)");
    formatter->label("Needs", "Exige");
    formatter->label("Excludes", "Exclui");
    formatter->label("TEXT", "TEXTO");
    formatter->label("UINT", "NÚMERO");
    formatter->label("INT", "NÚMERO");
    formatter->column_width(30);
    // Set before the loop below, so that the replaced help flag is put in the translated group as
    // well.
    app.set_help_flag("-h,--help", "mostra esta ajuda e termina");
    for (CLI::Option* option : app.get_options()) {
        option->group(option->get_positional() ? "Argumentos" : "Opções");
    }
    // The empty filter asks for all subcommands; the call without arguments would return just
    // those already parsed.
    for (CLI::App* command : app.get_subcommands({})) {
        command->group("Comandos");
        translateHelp(*command);
    }
}

std::string usageErrorText(const CLI::ParseError& error) {
    const std::string what = error.what();
    const std::string help = " (veja " + std::string(Program) + " --help)";
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        return "falta uma opção obrigatória: " + what + help;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // Keeps what follows the first colon, its leading space included. Without a colon, npos +
        // 1 wraps to 0 and the whole message stays.
        return "argumento não esperado:" + what.substr(what.find(':') + 1) + help;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        return "falta o valor de uma opção: " + what + help;
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        return "valor inválido: " + what + help;
    }
    return "linha de comando inválida: " + what + help;
}

std::vector<std::string> withSettingsFile(const CLI::App& app, int argc, char** argv) {
    const std::vector<std::string> given(argv + 1, argv + argc);
    const std::string path = configFileOf(given);
    if (path.empty()) {
        return given;
    }
    std::vector<std::string> args;
    std::set<std::string> seen;
    for (const Setting& setting : readSettings(path).settings) {
        const CLI::Option* option = settableOption(app, setting.key);
        if (option == nullptr) {
            throw UsageError("chave desconhecida '" + setting.key + "' em " + path +
                             " (as chaves de [Server] são as opções longas sem os traços)");
        }
        // Both checks come before the command line is considered, so a bad key is refused even
        // when an argument would override it.
        refuseRepeated(*option, setting.key, seen, path);
        const std::string name = "--" + setting.key;
        if (givenOnCommandLine(given, name)) {
            continue;
        }
        // An option that expects no value is a flag: true adds its bare name, false adds nothing.
        if (option->get_expected_max() == 0) {
            if (flagValue(path, setting)) {
                args.push_back(name);
            }
        } else {
            args.push_back(name);
            args.push_back(setting.value);
        }
    }
    // The given arguments follow unchanged, --config among them, so the parser must know that
    // option too.
    args.insert(args.end(), given.begin(), given.end());
    return args;
}

} // namespace dimesc::server
