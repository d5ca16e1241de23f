#pragma once
// The administration subcommands of dimesc-server: "user add|passwd|remove|list" and "audit", and the
// check that keeps the server from listening on the network without TLS and users.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dimesc::server {

class UserCommands {
  public:
    // Adds the subcommands to the program's command line.
    explicit UserCommands(CLI::App& app);

    // After parsing: whether one of these subcommands was given.
    bool given() const;
    // After parsing: the exit status of the subcommand that was given, or nullopt when none of these was.
    // The password comes from `in` (one line); listings go to `out`.
    std::optional<int> run(std::istream& in, std::ostream& out) const;

  private:
    struct Options {
        std::string dbPath;
        std::string name;
        std::vector<std::string> companies;
        bool all = false;
        std::string company;
        std::string since;
    };
    int runUser(const CLI::App& command, std::istream& in, std::ostream& out) const;
    int runAudit(std::ostream& out) const;

    Options options_;
    CLI::App* user_ = nullptr;
    CLI::App* add_ = nullptr;
    CLI::App* passwd_ = nullptr;
    CLI::App* remove_ = nullptr;
    CLI::App* list_ = nullptr;
    CLI::App* audit_ = nullptr;
};

// Raises std::runtime_error naming what is missing when `host` is not a loopback address and the server
// would have no TLS or no user.
void requireSafeListening(const std::string& host, bool tls, const std::string& dbPath);

} // namespace dimesc::server
