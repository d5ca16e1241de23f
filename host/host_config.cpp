/*
 * Finds the settings file, reads it with inih and turns it into a HostConfig, or throws a
 * UsageError that names the file. chooseConfigFile settles the path and whether the user named it,
 * which decides if a missing file is an error. During the parse takeValue only notes bad values in
 * ParseState; readHostConfig raises them afterwards, so a config holding a refused value never
 * reaches the caller.
 */
#include "host/host_config.h"

#include <ini.h>

#include <charconv>
#include <system_error>

#include "host/host_errors.h"

namespace dimesc::host {

namespace {

struct ParseState {
    HostConfig config;
    std::optional<std::string> badPort; // an empty value is a bad port too
    std::string badValue; // the first other value that is not of its kind, described
};

// A whole number in [low, high], else nullopt.
std::optional<int> parseNumber(const std::string& text, int low, int high) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    // The whole text must be the number: "30s" stops at the "s" and is refused, as are an empty
    // text, a leading space or plus sign, and a number too large for int.
    if (error != std::errc() || last != end || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// Returns 0 for a text that is no port, which works as a mark because 0 lies outside the accepted
// range: "8080" gives 8080, while "65536" and "80a" give 0.
int parsePort(const std::string& text) {
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, port);
    if (error != std::errc() || last != end || port < 1 || port > 65535) {
        return 0;
    }
    return port;
}

// inih calls this for every "name=value"; unknown sections and names are left alone.
int takeValue(void* user, const char* section, const char* name, const char* value) {
    auto& state = *static_cast<ParseState*>(user);
    // Section and name are joined and compared exactly, case included. When a name is repeated,
    // the later value replaces the earlier one in the config.
    const std::string key = std::string(section) + "." + name;
    if (key == "AppServer.Host") {
        state.config.appServerHost = value;
    } else if (key == "AppServer.Port") {
        state.config.appServerPort = parsePort(value);
        if (state.config.appServerPort == 0) {
            state.badPort = value;
        }
    } else if (key == "AppServer.Tls") {
        const auto tls = parseNumber(value, 0, 1);
        state.config.appServerTls = tls.value_or(0) == 1;
        if (!tls && state.badValue.empty()) {
            state.badValue = "[AppServer] Tls '" + std::string(value) + "' is not 0 or 1";
        }
    } else if (key == "AppServer.CaFile") {
        state.config.appServerCaFile = value;
    } else if (key == "AppServer.Timeout") {
        const auto timeout = parseNumber(value, 1, 86400);
        // A refused value leaves the timeout as it was, but badValue still makes the whole read
        // fail. Only the first such value is described.
        state.config.appServerTimeout = timeout.value_or(state.config.appServerTimeout);
        if (!timeout && state.badValue.empty()) {
            state.badValue =
                "[AppServer] Timeout '" + std::string(value) + "' is not a number of seconds (1 to 86400)";
        }
    } else if (key == "AppServer.User") {
        state.config.appServerUser = value;
    } else if (key == "Database.Driver") {
        state.config.databaseDriver = value;
    } else if (key == "Database.Path") {
        state.config.databasePath = value;
    } else if (key == "Database.Connection") {
        state.config.databaseConnection = value;
    } else if (key == "Host.Module") {
        state.config.module = value;
    }
    // Nonzero tells inih to go on; 0 would make it report this line as an error.
    return 1;
}

} // namespace

ConfigChoice chooseConfigFile(const std::optional<std::string>& commandLineFile,
                              const char* environmentValue) {
    if (commandLineFile) {
        return {*commandLineFile, true};
    }
    // A variable that is set but empty counts as unset, whereas an empty name on the command line
    // still counts as named and fails later as missing.
    if (environmentValue != nullptr && *environmentValue != '\0') {
        return {environmentValue, true};
    }
    return {"dimesc.ini", false};
}

HostConfig readHostConfig(const ConfigChoice& choice) {
    std::error_code ignored;
    // With an error_code the check does not throw; a path that cannot be examined counts as
    // missing. Without a named file, that means the defaults of HostConfig.
    if (!std::filesystem::exists(choice.file, ignored)) {
        if (choice.explicitlyNamed) {
            throw UsageError("o arquivo de configuração '" + choice.file.string() +
                             "' não existe; confira o nome dado em --config ou em $DIMESC_CONFIG.");
        }
        return {};
    }
    // On Linux a folder can be opened for reading like a file, so it is refused before inih could
    // take it for an empty one.
    if (std::filesystem::is_directory(choice.file, ignored)) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() +
                         "' é uma pasta; dê o caminho do arquivo .ini.");
    }
    ParseState state;
    const int result = ini_parse(choice.file.c_str(), takeValue, &state);
    if (result < 0) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() +
                         "' não pode ser lido; confira a permissão de leitura.");
    }
    // A positive result is the number of the first line inih could not take; a negative one,
    // handled above, means the file was not read.
    if (result > 0) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() + "', linha " +
                         std::to_string(result) + ": não é uma linha INI; escreva [Seção] ou Nome=Valor.");
    }
    if (state.badPort) {
        throw UsageError("o arquivo de configuração '" + choice.file.string() + "': [AppServer] Port '" +
                         *state.badPort + "' não é uma porta; escreva um número de 1 a 65535.");
    }
    if (!state.badValue.empty()) {
        throw UsageError("settings file '" + choice.file.string() + "': " + state.badValue);
    }
    return state.config;
}

} // namespace dimesc::host
