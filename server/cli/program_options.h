#pragma once
// What dimesc-server's command line shares between its commands: the help in Portuguese, usage errors
// in the admin's words, and the settings file whose [Server] keys are the long options.

#include <stdexcept>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
} // namespace CLI

namespace dimesc::server {

// A command line or settings file that cannot be used; exits with 64.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// CLI11's own words in the help, in Portuguese, for the command and its subcommands as they stand.
void translateHelp(CLI::App& app);

// CLI11's refusal, said in Portuguese and naming the option.
std::string usageErrorText(const CLI::ParseError& error);

// The arguments (without the program's name) with those of the settings file named by --config in
// front: a key given on the command line too is left out, so the command line wins. Raises UsageError
// naming an unknown key or section, a key of one value given twice, or a file that cannot be read.
std::vector<std::string> withSettingsFile(const CLI::App& app, int argc, char** argv);

} // namespace dimesc::server
