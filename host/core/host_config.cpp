/*
 * Chooses the settings file and reads it over the defaults of HostConfig. The Settings table
 * drives the work: each row ties a section and key to a setter, takeValue looks up the row for
 * each pair inih reports, and the messages about unknown settings list their names from the same
 * rows. Problems with values are kept in ParseState during the parse, and readHostConfig raises
 * them as UsageError once inih has finished.
 */
#include "host/core/host_config.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/core/host_errors.h"

namespace dimesc::host {

namespace {

// Reaches the callback through inih's user pointer. The config starts with the defaults and is
// overwritten setting by setting.
struct ParseState {
    HostConfig config;
    std::string problem; // the first setting that is unknown or not of its kind, in the user's words
};

// A whole number in [low, high], else nullopt.
std::optional<int> parseNumber(const std::string& text, int low, int high) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character that does not fit: "8211x" gives 8211 with last
    // before end and is refused. Empty text, a leading space or plus sign, and a number too large
    // for int are refused as well.
    if (error != std::errc() || last != end || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// The match is exact, so "ZSTD" is not accepted.
std::optional<net::Compression> compressionNamed(const std::string& text) {
    if (text == "auto") {
        return net::Compression::Auto;
    }
    if (text == "zstd") {
        return net::Compression::Zstd;
    }
    if (text == "none") {
        return net::Compression::None;
    }
    return std::nullopt;
}

// Stores a value; gives what is wrong with it, empty when nothing is.
using Setter = std::string (*)(HostConfig&, const std::string&);

// One row of the table. A new row is enough for a setting to be both read and listed in the
// messages.
struct Setting {
    std::string_view section;
    std::string_view name;
    Setter set;
};

// Shared setter for free text; the member pointer picks the field. It accepts any value, so
// "Host=" replaces the default with an empty string.
std::string text(std::string HostConfig::*member, HostConfig& config, const std::string& value) {
    config.*member = value;
    return {};
}

// Every setting the host knows, in the order the help lists them.
const Setting Settings[] = {
    {"AppServer", "Host",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::appServerHost, c, v); }},
    {"AppServer", "Port",
     [](HostConfig& c, const std::string& v) -> std::string {
         const auto port = parseNumber(v, 1, 65535);
         // A refused number leaves the former port in place, but the returned message still makes
         // the whole read fail.
         c.appServerPort = port.value_or(c.appServerPort);
         return port ? "" : "'" + v + "' não é uma porta; escreva um número de 1 a 65535";
     }},
    {"AppServer", "Tls",
     [](HostConfig& c, const std::string& v) -> std::string {
         const auto tls = parseNumber(v, 0, 1);
         // A refused value stores false here; the message on the next line is what stops the run.
         c.appServerTls = tls.value_or(0) == 1;
         return tls ? "" : "'" + v + "' não é 0 nem 1; escreva 1 para HTTPS ou 0 para HTTP";
     }},
    {"AppServer", "CaFile",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::appServerCaFile, c, v); }},
    {"AppServer", "User",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::appServerUser, c, v); }},
    {"AppServer", "Timeout",
     [](HostConfig& c, const std::string& v) -> std::string {
         const auto timeout = parseNumber(v, 1, 86400);
         c.appServerTimeout = timeout.value_or(c.appServerTimeout);
         return timeout ? "" : "'" + v + "' não é um número de segundos; escreva de 1 a 86400";
     }},
    {"AppServer", "Compression",
     [](HostConfig& c, const std::string& v) -> std::string {
         const auto compression = compressionNamed(v);
         c.appServerCompression = compression.value_or(c.appServerCompression);
         return compression ? "" : "'" + v + "' não é auto, zstd nem none";
     }},
    {"Database", "Driver",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::databaseDriver, c, v); }},
    {"Database", "Path",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::databasePath, c, v); }},
    {"Database", "Connection",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::databaseConnection, c, v); }},
    {"Host", "Module", [](HostConfig& c, const std::string& v) { return text(&HostConfig::module, c, v); }},
    {"Host", "OutputDir",
     [](HostConfig& c, const std::string& v) { return text(&HostConfig::outputDir, c, v); }},
};

// "A, B e C"
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator is chosen before each name: none for the first, " e " for the last, a
        // comma otherwise. Two names give "A e B", and a single name stands alone.
        out += (i == 0 ? "" : i + 1 == names.size() ? " e " : ", ") + names[i];
    }
    return out;
}

// Empty when no row has this section, which is how unknownSetting tells an unknown section from an
// unknown key.
std::string keysOf(std::string_view section) {
    std::vector<std::string> names;
    for (const Setting& setting : Settings) {
        if (setting.section == section) {
            names.emplace_back(setting.name);
        }
    }
    return listed(names);
}

std::string sectionsWithKeys() {
    std::vector<std::string> sections;
    for (const Setting& setting : Settings) {
        const std::string name = "[" + std::string(setting.section) + "]";
        // Several rows share a section, so each is kept once, in the order of its first row.
        if (std::find(sections.begin(), sections.end(), name) == sections.end()) {
            sections.push_back(name);
        }
    }
    std::vector<std::string> described;
    for (const std::string& section : sections) {
        // The brackets are cut off again for the lookup: "[Host]" has 6 characters, and substr(1,
        // 4) gives "Host".
        described.push_back(section + " (" + keysOf(std::string_view(section).substr(1, section.size() - 2)) +
                            ")");
    }
    return listed(described);
}

// What a setting the host does not know is: a typo, most likely, so the message lists what there is.
std::string unknownSetting(const std::string& section, const std::string& name) {
    const std::string keys = keysOf(section);
    if (keys.empty()) {
        return "a seção [" + section + "] não existe; as seções são " + sectionsWithKeys();
    }
    return "a chave " + name + " não existe na seção [" + section + "]; as chaves dessa seção são " + keys;
}

// inih calls this for every "name=value".
int takeValue(void* user, const char* section, const char* name, const char* value) {
    auto& state = *static_cast<ParseState*>(user);
    for (const Setting& setting : Settings) {
        // Section and key are compared exactly, so "port" does not match "Port". A key given twice
        // runs its setter twice and the last value stays.
        if (setting.section == section && setting.name == name) {
            const std::string problem = setting.set(state.config, value);
            // Only the first problem is kept, so the message names the earliest one in the file.
            if (!problem.empty() && state.problem.empty()) {
                state.problem = "[" + std::string(section) + "] " + name + " " + problem;
            }
            // Non-zero tells inih the line was handled. With 0, ini_parse would return this line's
            // number and the user would read that it is not INI, instead of what is wrong with the
            // value.
            return 1;
        }
    }
    if (state.problem.empty()) {
        state.problem = unknownSetting(section, name);
    }
    return 1;
}

} // namespace

ConfigChoice chooseConfigFile(const std::optional<std::string>& commandLineFile,
                              const char* environmentValue) {
    // A file from the command line wins over the environment, and both count as explicitly named.
    if (commandLineFile) {
        return {*commandLineFile, true};
    }
    // A variable that is set but empty falls through to the default file.
    if (environmentValue != nullptr && *environmentValue != '\0') {
        return {environmentValue, true};
    }
    return {"dimesc.ini", false};
}

HostConfig readHostConfig(const ConfigChoice& choice) {
    std::error_code ignored;
    // The overload with an error code does not throw; a path that cannot be examined is treated as
    // missing.
    if (!std::filesystem::exists(choice.file, ignored)) {
        if (choice.explicitlyNamed) {
            throw UsageError("o arquivo de configuração '" + choice.file.string() +
                             "' não existe; confira o nome dado em --config ou em $DIMESC_CONFIG.");
        }
        return {};
    }
    // On Linux a directory can be opened for reading and then yields no lines, so without this
    // test it would pass for an empty file and the defaults would be used silently.
    if (std::filesystem::is_directory(choice.file, ignored)) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() +
                         "' é uma pasta; dê o caminho do arquivo .ini.");
    }
    ParseState state;
    state.config.file = choice.file.string();
    // inih returns a negative number when it could not read the file, the number of the first bad
    // line, or 0. A malformed line is therefore reported ahead of a problem noted by takeValue.
    const int result = ini_parse(choice.file.c_str(), takeValue, &state);
    if (result < 0) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() +
                         "' não pode ser lido; confira a permissão de leitura.");
    }
    if (result > 0) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() + "', linha " +
                         std::to_string(result) + ": não é uma linha INI; escreva [Seção] ou Nome=Valor.");
    }
    if (!state.problem.empty()) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() + "': " + state.problem + ".");
    }
    return state.config;
}

} // namespace dimesc::host
