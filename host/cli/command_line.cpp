/*
 * Turns the arguments into a CommandLine, or ends the run with an exit status after writing help
 * or a usage error. A quick scan finds the command word first, so a missing or unknown command
 * gets its own message before CLI11 is set up. CLI11 then parses into local variables and, for a
 * few flags, straight into the request. Only after a parse without errors are the locals copied
 * over, so the caller should use the result only when no status comes back.
 */
#include "host/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <array>
#include <iostream>

#include "host/core/host_errors.h"
#include "host/usage/usage_texts.h"

namespace dimesc::host {

namespace {

constexpr std::array<std::string_view, 3> Commands{"export", "export-batch", "gui"};

// What the user asked for before any option of a command: the command word, or help.
struct Asked {
    std::optional<std::string> command;
    bool help = false;
};

// Stops at the first word that is not an option, so help counts here only when it stands before
// the command. For "--config a.ini export --help" it skips a.ini, takes export as the command and
// leaves help false; CLI11 deals with that --help later.
Asked askedFor(int argc, char** argv) {
    Asked asked;
    for (int i = 1; i < argc && !asked.command; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--config") {
            // The next argument is the file name, which would otherwise be taken for the command.
            // The form --config=FILE is a single argument and needs no skip, as it starts with a
            // dash.
            ++i;
        } else if (arg == "-h" || arg == "--help") {
            asked.help = true;
        } else if (!arg.starts_with("-")) {
            asked.command = std::string(arg);
        }
    }
    return asked;
}

bool isCommand(const std::string& word) {
    return std::find(Commands.begin(), Commands.end(), word) != Commands.end();
}

// Writes to the error stream and returns the status, so a caller can report and leave in one
// statement.
int usage(const std::string& text) {
    std::cerr << Program << ": " << text << std::endl;
    return exit_status::Usage;
}

// CLI11 stops at the first problem; this says it in Portuguese, naming the option.
std::string parseErrorText(const UsageTexts& texts, const CLI::ParseError& error,
                           const std::string& command) {
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // The list file is the one value required.
        return "falta o arquivo da lista: " + std::string(Program) + " export-batch LISTA.csv (veja " +
               std::string(Program) + " export-batch --help).";
    }
    return texts.parseErrorText(error, command);
}

} // namespace

std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    const Asked asked = askedFor(argc, argv);
    if (asked.command && !isCommand(*asked.command)) {
        return usage("'" + *asked.command +
                     "' não é um comando; os comandos são export, export-batch e gui (veja " +
                     std::string(Program) + " --help).");
    }
    // Help without a command goes on to the parse, which prints the general help.
    if (!asked.command && !asked.help) {
        return usage("diga o que fazer: export, export-batch ou gui (veja " + std::string(Program) +
                     " --help).");
    }

    CLI::App app{"Cliente da DIME - SC: gera a declaração pela tela de exportação, sem janelas (export, "
                 "export-batch) ou com elas (gui).",
                 std::string(Program)};
    translateHelp(app);
    app.require_subcommand(1, 1);
    // Lets an option of the main program, such as --config, also stand after the command word.
    app.fallthrough();
    app.footer("As opções de cada comando: " + std::string(Program) + " COMANDO --help.");
    std::string configFile;
    CLI::Option* config = app.add_option("--config", configFile,
                                         "arquivo de configuração (padrão: $DIMESC_CONFIG, senão dimesc.ini "
                                         "na pasta atual)")
                              ->type_name("ARQUIVO");

    // Declared outside the try block because the option checks use it during the parse and the
    // error handler uses it afterwards.
    UsageTexts texts;

    CLI::App* exportCmd = app.add_subcommand(
        "export", "abre a tela de exportação e a preenche, tecla a tecla, como um usuário atento");
    translateHelp(*exportCmd);
    exportCmd->group("Comandos");
    const auto& fields = exportFields();
    // Sized once and never resized: CLI11 keeps a reference to each string and writes into it
    // during the parse, so growing the vector later would leave those references dangling. Entry i
    // of fields, values and options belongs to the same field.
    std::vector<std::string> values(fields.size());
    std::vector<CLI::Option*> options(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ExportField& field = fields[i];
        options[i] = exportCmd->add_option(std::string(field.option), values[i], std::string(field.help))
                         ->type_name(valueLabel(field))
                         ->check(texts.checked(std::string(field.option), [&field](const std::string& value) {
                             checkFieldValue(field, value);
                         }));
    }
    exportCmd->add_flag(std::string(BalanceSheetOption), commandLine.request.balanceSheet,
                        "marca a caixa do balanço patrimonial antes dos tipos de demonstrativo");
    std::vector<std::string> params;
    // Each --param takes exactly one value and repeated ones add up, so "--param A=1 --param B=2"
    // gives two entries. In "--param A=1 B=2" the second word is left over and reported as an
    // extra.
    exportCmd
        ->add_option("--param", params,
                     "valor da tela de parâmetros, CAMPO na forma gravada (STTIPOREGIME=2); repetível; os "
                     "campos e valores: --list-params")
        ->type_name("CAMPO=VALOR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(texts.checked("--param", [](const std::string& value) { parseParam(value); }));
    std::string today;
    CLI::Option* todayOption = exportCmd->add_option("--today", today, "a data que as telas tomam por hoje")
                                   ->type_name("AAAA-MM-DD")
                                   ->check(texts.checked("--today", checkTodayValue));
    exportCmd->add_flag("--verbose", commandLine.request.verbose,
                        "escreve também as mensagens que o programa respondeu");
    bool listParams = false;
    exportCmd->add_flag("--list-params", listParams,
                        "lista os campos de parâmetro, seus rótulos e os valores que aceitam");

    CLI::App* batchCmd = app.add_subcommand(
        "export-batch", "uma exportação por linha de um arquivo CSV (colunas: as opções de export sem os "
                        "traços, e param.CAMPO)");
    translateHelp(*batchCmd);
    batchCmd->group("Comandos");
    batchCmd
        ->add_option("LISTA", commandLine.batchFile,
                     "o arquivo CSV, com uma linha de cabeçalho; separado por vírgula ou ponto e vírgula, em "
                     "UTF-8 ou Windows-1252 (como a planilha o salva); - lê a lista da entrada padrão")
        ->type_name("")
        ->required();

    // The window is its own program part, which reads its options itself: main hands "gui" to its library
    // before this parse, so here it is only listed in the help.
    CLI::App* guiCmd = app.add_subcommand(
        "gui", "abre a janela principal; --screenshot ARQUIVO --screen export|params|pick|batch desenha uma "
               "janela num PNG sem tela (veja " +
                   std::string(Program) + " gui --help)");
    translateHelp(*guiCmd);
    guiCmd->group("Comandos");

    // Words no option takes are told by us, the first one named.
    for (CLI::App* command : {&app, exportCmd, batchCmd, guiCmd}) {
        // With extras allowed, CLI11 collects unknown words instead of throwing, and they are
        // picked up after the parse.
        command->allow_extras();
    }
    // Names the command for the error texts; empty when the parse failed before it reached one.
    const auto commandGiven = [&]() -> std::string {
        for (const CLI::App* command : {exportCmd, batchCmd, guiCmd}) {
            if (command->parsed()) {
                return command->get_name();
            }
        }
        return {};
    };
    try {
        app.parse(argc, argv);
        // The true asks for the leftovers of the subcommands as well as those of the main program.
        if (const std::vector<std::string> extras = app.remaining(true); !extras.empty()) {
            return usage(extrasText(extras, commandGiven()));
        }
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so its handler has to come first or a request for
        // help would end as a usage error.
        const CLI::App* helped = exportCmd->parsed() ? exportCmd : batchCmd->parsed() ? batchCmd : &app;
        std::string text = helped == &app ? app.help() : helped->help(std::string(Program));
        // Trims the line ends of the help text so that exactly one is written.
        while (text.ends_with("\n")) {
            text.pop_back();
        }
        std::cout << text << '\n';
        return exit_status::Success;
    } catch (const CLI::ParseError& error) {
        return usage(parseErrorText(texts, error, commandGiven()));
    }

    // The count tells an option that was given from one left out; without --config the field stays
    // empty and the choice of file is left to the caller.
    if (config->count() > 0) {
        commandLine.configFile = configFile;
    }
    // The batch command has no use for the export options below, so it leaves here with the list
    // file already in place.
    if (batchCmd->parsed()) {
        commandLine.command = Command::ExportBatch;
        return std::nullopt;
    }
    if (todayOption->count() > 0) {
        commandLine.today = calendarDate(today);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Only options that were given enter the request. The entry points into the list from
        // exportFields(), so that list must outlive the request.
        if (options[i]->count() > 0) {
            commandLine.request.fields.push_back({&fields[i], values[i]});
        }
    }
    // The check on --param has already parsed each text once and discarded the result; here it is
    // parsed again to keep it.
    for (const std::string& param : params) {
        commandLine.request.params.push_back(parseParam(param));
    }
    sortRequest(commandLine.request);
    if (listParams) {
        // Listing does not go together with filling in the screen, so a field option or a --param
        // beside it is refused.
        if (!commandLine.request.fields.empty() || !commandLine.request.params.empty()) {
            return usage("--list-params só lista os parâmetros; use-o sem as opções da exportação.");
        }
        commandLine.command = Command::ListParams;
    }
    return std::nullopt;
}

} // namespace dimesc::host
