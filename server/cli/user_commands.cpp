/*
 * Defines the user and audit subcommands, runs the one that was parsed, and decides whether the
 * server may listen on a host. The constructor ties the options to fields of this object; after
 * the parse, run picks the command and opens the database for it. Passwords come from the input
 * stream rather than from an argument, and are wiped when the command ends. requireSafeListening
 * stands apart: it lets loopback hosts through and demands TLS and at least one user for others.
 */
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
    // The prompt is used only when the stream really is standard input and that is a terminal; any
    // other stream is read as plain text.
    if (&in == &std::cin && isatty(STDIN_FILENO) != 0) {
        try {
            password = terminal::readSecret("senha: ");
        } catch (const terminal::SecretNotRead& e) {
            throw std::invalid_argument(std::string("a senha não foi lida: ") + e.what());
        }
    } else if (std::getline(in, password)) {
        // Drops the carriage return left by a line that ended in CR LF; getline has already
        // removed the line feed.
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    } else {
        throw std::invalid_argument("nenhuma senha na entrada padrão (espera-se uma linha)");
    }
    // An empty line reads successfully above, so it is caught here, as is an empty answer at the
    // prompt.
    if (password.empty()) {
        throw std::invalid_argument("a senha não pode ser vazia");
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
    // A user granted neither all companies nor a list shows as "-", so the column is never blank.
    return text.empty() ? "-" : text;
}

// An empty result means accepted, any other text is the error. The comma is barred because it
// separates codes, both in --companies and in the listing; "01,02" is split first and each code
// checked alone.
CLI::Validator companyCode() {
    return CLI::Validator(
        [](const std::string& code) {
            const bool plain =
                !code.empty() && code.size() <= 20 && code.find_first_of(" \t,|") == std::string::npos;
            return plain ? std::string() : "'" + code + "' não é um código de empresa";
        },
        ""); // the option's type name says what is expected, in the help's words
}

CLI::Validator isoDay() {
    return CLI::Validator(
        [](const std::string& text) {
            try {
                // The length test demands the full ten characters. A parse that throws falls
                // through to the same message as an invalid date.
                if (text.size() == 10 && data::Date::fromIso(text).isValid()) {
                    return std::string();
                }
            } catch (const std::exception&) {
            }
            return "'" + text + "' não é uma data AAAA-MM-DD";
        },
        "");
}

// Judges the text alone and resolves no names: all of 127.x.x.x, ::1 and the exact word localhost
// count, and any other name does not. Brackets are removed first, so [::1] is recognised.
bool isLoopback(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        // inet_pton stores the address in network order, so the first byte is the first number of
        // the dotted form.
        return address[0] == 127;
    }
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(std::begin(address), std::end(address), std::begin(loopback));
    }
    return host == "localhost";
}

} // namespace

// The parser writes into options_ through references, so this object must stay at its address
// until parsing is done. The subcommands can share the same fields because exactly one of them is
// accepted.
UserCommands::UserCommands(CLI::App& app) {
    user_ = app.add_subcommand("user", "gerencia os usuários do servidor e as empresas que cada um vê");
    user_->require_subcommand(1, 1);
    add_ = user_->add_subcommand("add", "acrescenta um usuário; a senha é uma linha da entrada padrão");
    passwd_ =
        user_->add_subcommand("passwd", "troca a senha de um usuário, lida como uma linha da entrada padrão");
    remove_ = user_->add_subcommand("remove", "remove um usuário");
    list_ = user_->add_subcommand("list", "lista os usuários e suas empresas");
    for (CLI::App* command : {add_, passwd_, remove_, list_}) {
        command->add_option("--db", options_.dbPath, "o banco do servidor")->required();
    }
    for (CLI::App* command : {add_, passwd_, remove_}) {
        command->add_option("NOME", options_.name, "nome do usuário")->required();
    }
    CLI::Option* companies = add_->add_option("--companies", options_.companies, "empresas que ele vê: 01,02")
                                 ->type_name("CÓDIGO")
                                 ->delimiter(',')
                                 ->check(companyCode());
    // Giving both --all and --companies is an error; giving neither is allowed and creates a user
    // who sees no company.
    add_->add_flag("--all", options_.all, "ele vê todas as empresas")->excludes(companies);

    audit_ = app.add_subcommand("audit", "lista as exportações e mudanças de parâmetros registradas");
    audit_->add_option("--db", options_.dbPath, "o banco do servidor")->required();
    audit_->add_option("--company", options_.company, "só esta empresa")
        ->type_name("CÓDIGO")
        ->check(companyCode());
    audit_->add_option("--since", options_.since, "só deste dia em diante")
        ->type_name("AAAA-MM-DD")
        ->check(isoDay());
}

bool UserCommands::given() const {
    return user_->parsed() || audit_->parsed();
}

// Returns nothing when neither command was given, so the caller can go on to its other work;
// otherwise the exit code.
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
    // Commands are told apart by address, which works because run passes on the very object stored
    // by the constructor.
    if (&command == add_) {
        // The name is checked before a password is asked for.
        requireValidUserName(options_.name);
        std::string password = readPassword(in);
        // Declared after the password, so it is destroyed first and wipes the string while it
        // still exists, also when addUser throws.
        const Wiped wipe(password);
        addUser(db, options_.name, password, {options_.all, options_.companies});
        out << "dimesc-server: usuário " << options_.name
            << " incluído (empresas: " << companiesText({options_.all, options_.companies}) << ")"
            << std::endl;
    } else if (&command == passwd_) {
        std::string password = readPassword(in);
        const Wiped wipe(password);
        changePassword(db, options_.name, password);
        out << "dimesc-server: senha de " << options_.name << " alterada" << std::endl;
    } else if (&command == remove_) {
        removeUser(db, options_.name);
        out << "dimesc-server: usuário " << options_.name << " removido" << std::endl;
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
    // Empty means the option was not given; the filter field is then left unset instead of
    // matching an empty text.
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
    // A loopback host returns before the database is opened.
    if (isLoopback(host)) {
        return;
    }
    bool users = false;
    {
        // Only read: the server's start makes the user tables; a database without them has no user.
        Database db(dbPath);
        // The table is looked for first, so the users are queried only when it exists.
        users = db.hasTable("USUARIO") && hasUsers(db);
    }
    std::string missing;
    if (!tls) {
        missing = "TLS (--tls-cert ARQUIVO --tls-key ARQUIVO)";
    }
    if (!users) {
        // The joining words fit the "sem" already in the final message: with both lacking it reads
        // "sem TLS (...) e sem um usuário (...)", with one lacking just that part.
        missing += (missing.empty() ? "" : " e sem ") +
                   std::string("um usuário (dimesc-server user add --db ") + displayName(dbPath) + " NOME)";
    }
    if (!missing.empty()) {
        throw std::runtime_error("recusado atender em " + host + ", que não é um endereço de loopback, sem " +
                                 missing + "; dê --insecure para atender lá mesmo assim");
    }
}

} // namespace dimesc::server
