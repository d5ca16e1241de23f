/*
 * Puts the user and a way to get the password into the transport's process-wide options, and takes
 * them out again on destruction. The transport gets a callback rather than a password: it looks at
 * the environment first and then calls the front end's prompt. askOnTerminal is such a prompt and
 * turns each way of ending without a password into a HostFailure.
 */
#include "host/core/credentials.h"

#include <cstdlib>

#include "host/core/host_errors.h"
#include "platform/net/net_connection.h"
#include "platform/terminal/secret_prompt.h"

namespace dimesc::host {

namespace {

constexpr const char* PasswordVariable = "DIMESC_PASSWORD";
constexpr std::size_t MaxPasswordBytes = 1024;

} // namespace

CredentialsInstalled::CredentialsInstalled(const std::string& user, PasswordPrompt ask) {
    net::TransportOptions& options = net::transportOptions();
    options.user = user;
    // The closure owns copies of the user and the prompt because it is called after the
    // constructor has returned.
    options.password = [user, ask = std::move(ask)] {
        const char* fromEnvironment = std::getenv(PasswordVariable);
        // A variable that is set but empty counts as unset, so the prompt is used.
        if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
            return std::string(fromEnvironment);
        }
        return ask(user);
    };
    // Drops a password remembered from before, which might belong to another user.
    net::forgetPassword();
}

CredentialsInstalled::~CredentialsInstalled() {
    // The options are cleared, not restored to earlier values, so two instances must not overlap.
    net::TransportOptions& options = net::transportOptions();
    options.user.clear();
    options.password = nullptr;
    net::forgetPassword();
}

std::string askOnTerminal(const std::string& user) {
    std::string password;
    try {
        password = terminal::readSecret("Senha do usuário '" + user + "' no servidor de aplicação: ",
                                        MaxPasswordBytes);
    } catch (const terminal::SecretNotRead& e) {
        switch (e.reason()) {
        case terminal::SecretNotRead::Reason::TooLong:
            throw HostFailure("A senha digitada é longa demais.");
        case terminal::SecretNotRead::Reason::Interrupted:
            throw HostFailure("A digitação da senha do usuário '" + user + "' foi interrompida.");
        // Leaves the switch for the throw below it, so no path out of this handler continues
        // without a password.
        case terminal::SecretNotRead::Reason::NoTerminal:
            break;
        }
        throw HostFailure("Não há terminal para pedir a senha do usuário '" + user +
                          "' do servidor de aplicação: defina a variável de ambiente " + PasswordVariable +
                          " com a senha.");
    }
    if (password.empty()) {
        throw HostFailure("Nenhuma senha foi digitada para o usuário '" + user + "'.");
    }
    return password;
}

} // namespace dimesc::host
