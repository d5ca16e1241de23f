/*
 * Turns argv into a CommandLine with CLI11 in two steps. Options are first declared, most of them
 * bound to local variables, with checks that run during the parse. Once the parse succeeds, the
 * options that were given are copied into the result. The checks and the later conversions share
 * the same helpers, so a bad date or parameter ends as a usage error inside the parser.
 */
#include "host/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "host/host_errors.h"
#include "platform/data/variant.h"

namespace dimesc::host {

namespace {

// Text that makes fromIso throw and text that yields an invalid date both end as nullopt, so
// callers have one case to test.
std::optional<data::Date> isoDate(const std::string& text) {
    try {
        const data::Date date = data::Date::fromIso(text);
        if (date.isValid()) {
            return date;
        }
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

// CLI11 takes an empty string from a check as acceptance and other text as the error to show.
std::string checkToday(const std::string& text) {
    return isoDate(text) ? std::string() : "'" + text + "' is not a date YYYY-MM-DD";
}

// The parsed value is dropped here; the text is parsed again after the whole command line has been
// accepted.
std::string checkParam(const std::string& text) {
    try {
        parseParam(text);
        return {};
    } catch (const UsageError& error) {
        return error.what();
    }
}

} // namespace

std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    CLI::App app{"Host client of the DIME - SC module, headless front end"};
    app.require_subcommand(1, 1);
    // Lets options of the parent be written after the subcommand too, as in "export --config
    // my.ini".
    app.fallthrough();
    app.footer("The desktop front end, when built with Qt: dimesc-host [--config FILE] gui "
               "[--screenshot FILE [--screen export|params]] [--today YYYY-MM-DD]");
    std::string configFile;
    CLI::Option* config = app.add_option("--config", configFile,
                                         "settings file (default: $DIMESC_CONFIG, "
                                         "else dimesc.ini in the current directory)");

    CLI::App* exportCmd = app.add_subcommand(
        "export", "open the export screen and fill it in, key by key, as a careful user would");
    const auto& fields = exportFields();
    // CLI11 keeps references to these strings until the parse, so the vector gets its full size
    // now and must not grow afterwards.
    std::vector<std::string> values(fields.size());
    std::vector<CLI::Option*> options(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        options[i] =
            exportCmd->add_option(std::string(fields[i].option), values[i], std::string(fields[i].help));
    }
    exportCmd->add_flag("--balance-sheet", commandLine.request.balanceSheet,
                        "tick the balance-sheet box before the statement types are typed");
    std::vector<std::string> params;
    // Each --param takes exactly one value and repeats accumulate: "--param A=1 --param B=2"
    // leaves two entries in params.
    exportCmd
        ->add_option(
            "--param", params,
            "FIELD=VALUE for the parameters screen, FIELD a record field (STCLASSE ... STTPATIVIDADE), "
            "VALUE its stored form; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(checkParam, "FIELD=VALUE"));
    std::string today;
    CLI::Option* todayOption =
        exportCmd->add_option("--today", today, "the date the screens take as today, YYYY-MM-DD")
            ->check(CLI::Validator(checkToday, "YYYY-MM-DD"));
    exportCmd->add_flag("--verbose", commandLine.request.verbose,
                        "also write the messages the driver answered");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help or the error and gives 0 for help; CLI11's other codes are folded
        // into the host's single usage status.
        const int status = app.exit(error);
        return status == 0 ? exit_status::Success : exit_status::Usage;
    }

    if (config->count() > 0) {
        commandLine.configFile = configFile;
    }
    if (todayOption->count() > 0) {
        // The dereference relies on checkToday having accepted this same text during the parse.
        const data::Date date = *isoDate(today);
        commandLine.today = ui::CalendarDate{date.year, date.month, date.day};
    }
    // Fields are added in the order of exportFields(), whatever order they were typed in, and
    // options left out add nothing.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (options[i]->count() > 0) {
            commandLine.request.fields.push_back({&fields[i], values[i]});
        }
    }
    for (const std::string& param : params) {
        commandLine.request.params.push_back(parseParam(param));
    }
    // Parameters go in record order; being stable, the sort leaves two values for the same
    // position in the order they were typed.
    std::stable_sort(
        commandLine.request.params.begin(), commandLine.request.params.end(),
        [](const ParamValue& a, const ParamValue& b) { return a.recordPosition < b.recordPosition; });
    return std::nullopt;
}

} // namespace dimesc::host
