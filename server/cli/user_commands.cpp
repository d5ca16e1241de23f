#include "server/cli/user_commands.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <iostream>
#include <istream>
#include <ostream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "platform/data/variant.h"
#include "platform/terminal/secret_prompt.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/storage/storage.h"

namespace dimesc::server {

namespace {

// One line of standard input; its line break is not part of it.
// Typed at a terminal, it is asked for there with echo off; anything else (a pipe, a file) gives its first
// line as it stands.
std::string readPassword(std::istream& in) {
    std::string password;
    if (&in == &std::cin && isatty(STDIN_FILENO) != 0) {
        try {
            password = terminal::readSecret("password: ");
        } catch (const terminal::SecretNotRead& e) {
            throw std::invalid_argument(std::string("the password was not read: ") + e.what());
        }
    } else if (std::getline(in, password)) {
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    } else {
        throw std::invalid_argument("no password on standard input (one line is expected)");
    }
    if (password.empty()) {
        throw std::invalid_argument("the password may not be empty");
    }
    return password;
}

std::string companiesText(const CompanyGrant& grant) {
    if (grant.all) {
        return "all";
    }
    std::string text;
    for (const std::string& code : grant.companies) {
        text += (text.empty() ? "" : ",") + code;
    }
    return text.empty() ? "-" : text;
}

CLI::Validator companyCode() {
    return CLI::Validator(
        [](const std::string& code) {
            const bool plain =
                !code.empty() && code.size() <= 20 && code.find_first_of(" \t,|") == std::string::npos;
            return plain ? std::string() : "'" + code + "' is not a company code";
        },
        "CODE");
}

CLI::Validator isoDay() {
    return CLI::Validator(
        [](const std::string& text) {
            try {
                if (text.size() == 10 && data::Date::fromIso(text).isValid()) {
                    return std::string();
                }
            } catch (const std::exception&) {
            }
            return "'" + text + "' is not a date YYYY-MM-DD";
        },
        "YYYY-MM-DD");
}

bool isLoopback(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        return address[0] == 127;
    }
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(std::begin(address), std::end(address), std::begin(loopback));
    }
    return host == "localhost";
}

} // namespace

UserCommands::UserCommands(CLI::App& app) {
    user_ = app.add_subcommand("user", "manage the users of the server and the companies each may see");
    user_->require_subcommand(1, 1);
    add_ = user_->add_subcommand("add", "add a user; the password is one line of standard input");
    passwd_ = user_->add_subcommand("passwd", "change a user's password, read as one line of standard input");
    remove_ = user_->add_subcommand("remove", "remove a user");
    list_ = user_->add_subcommand("list", "list the users and their companies");
    for (CLI::App* command : {add_, passwd_, remove_, list_}) {
        command->add_option("--db", options_.dbPath, "database of the server")->required();
    }
    for (CLI::App* command : {add_, passwd_, remove_}) {
        command->add_option("NAME", options_.name, "user name")->required();
    }
    CLI::Option* companies =
        add_->add_option("--companies", options_.companies, "companies it may see: 01,02")
            ->delimiter(',')
            ->check(companyCode());
    add_->add_flag("--all", options_.all, "it may see every company")->excludes(companies);

    audit_ = app.add_subcommand("audit", "list the export runs and parameter changes recorded");
    audit_->add_option("--db", options_.dbPath, "database of the server")->required();
    audit_->add_option("--company", options_.company, "only this company")->check(companyCode());
    audit_->add_option("--since", options_.since, "only from this day on, YYYY-MM-DD")->check(isoDay());
}

bool UserCommands::given() const {
    return user_->parsed() || audit_->parsed();
}

std::optional<int> UserCommands::run(std::istream& in, std::ostream& out) const {
    if (user_->parsed()) {
        for (const CLI::App* command : {add_, passwd_, remove_, list_}) {
            if (command->parsed()) {
                return runUser(*command, in, out);
            }
        }
    }
    if (audit_->parsed()) {
        return runAudit(out);
    }
    return std::nullopt;
}

int UserCommands::runUser(const CLI::App& command, std::istream& in, std::ostream& out) const {
    Database db(options_.dbPath);
    if (&command == add_) {
        // The name is checked before a password is asked for.
        requireValidUserName(options_.name);
        std::string password = readPassword(in);
        const Wiped wipe(password);
        addUser(db, options_.name, password, {options_.all, options_.companies});
        out << "dimesc-server: user " << options_.name
            << " added (companies: " << companiesText({options_.all, options_.companies}) << ")" << std::endl;
    } else if (&command == passwd_) {
        std::string password = readPassword(in);
        const Wiped wipe(password);
        changePassword(db, options_.name, password);
        out << "dimesc-server: password of " << options_.name << " changed" << std::endl;
    } else if (&command == remove_) {
        removeUser(db, options_.name);
        out << "dimesc-server: user " << options_.name << " removed" << std::endl;
    } else {
        for (const UserInfo& user : listUsers(db)) {
            out << user.name << '\t' << companiesText(user.grant) << '\n';
        }
        out << std::flush;
    }
    return 0;
}

int UserCommands::runAudit(std::ostream& out) const {
    Database db(options_.dbPath);
    AuditFilter filter;
    if (!options_.company.empty()) {
        filter.empresa = options_.company;
    }
    if (!options_.since.empty()) {
        filter.since = options_.since;
    }
    for (const AuditEntry& entry : readAudit(db, filter)) {
        out << auditLine(entry) << '\n';
    }
    out << std::flush;
    return 0;
}

void requireSafeListening(const std::string& host, bool tls, const std::string& dbPath) {
    if (isLoopback(host)) {
        return;
    }
    bool users = false;
    {
        Database db(dbPath);
        createUserTables(db);
        users = hasUsers(db);
    }
    std::string missing;
    if (!tls) {
        missing = "TLS (--tls-cert FILE --tls-key FILE)";
    }
    if (!users) {
        missing += (missing.empty() ? "" : " and ") + std::string("a user (dimesc-server user add --db ") +
                   displayName(dbPath) + " NAME)";
    }
    if (!missing.empty()) {
        throw std::runtime_error("refusing to listen on " + host +
                                 ", which is not a loopback address, without " + missing +
                                 "; give --insecure to listen there anyway");
    }
}

} // namespace dimesc::server
