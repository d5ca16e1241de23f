#pragma once
// What the command lines of both front ends say in Portuguese where CLI11 would speak English: the
// words of the help, and what a parse stopped at.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::host {

inline constexpr std::string_view Program = "dimesc-host";

// CLI11's own words in the help of `app`, in Portuguese, its columns lined up by characters.
void translateHelp(CLI::App& app);

// Where the options of the command the user gave are told: "(veja dimesc-host export --help)".
std::string seeHelp(const std::string& command);

// Words no option takes, the first one named: "opção desconhecida: --x (veja dimesc-host gui --help).".
std::string extrasText(const std::vector<std::string>& extras, const std::string& command);

// The checks of one parse's option values, and what the parse stopped at.
class UsageTexts {
  public:
    // A check that runs `check`, which raises UsageError saying what is wrong and naming no option;
    // the first refusal is kept as "OPTION: text".
    CLI::Validator checked(std::string option, std::function<void(const std::string&)> check);

    // What CLI11 stopped at, in Portuguese: a refused value as its check said it, else naming the option.
    // `command` is the command the user gave, for where to read about its options.
    std::string parseErrorText(const CLI::ParseError& error, const std::string& command) const;

  private:
    std::string refusal_;
};

} // namespace dimesc::host
