#pragma once
// The host's credentials for the application server: the user of the settings ([AppServer] User) and
// its password, taken from $DIMESC_PASSWORD or asked by the front end when the first call needs it.

#include <functional>
#include <string>

namespace dimesc::host {

// Asks for the password of `user`; raises an error whose text tells the user what to do when it cannot.
using PasswordPrompt = std::function<std::string(const std::string& user)>;

// While it lives, the process's transport sends `user` with every call (an empty user sends no
// credentials); when it goes, the transport sends none and forgets the password. Nothing is asked here:
// the password is looked for when the first call needs it.
class CredentialsInstalled {
  public:
    CredentialsInstalled(const std::string& user, PasswordPrompt ask);
    ~CredentialsInstalled();
    CredentialsInstalled(const CredentialsInstalled&) = delete;
    CredentialsInstalled& operator=(const CredentialsInstalled&) = delete;
};

// The command line's prompt: asks on the controlling terminal with echo off. Raises HostFailure saying
// to set $DIMESC_PASSWORD when there is no terminal.
std::string askOnTerminal(const std::string& user);

} // namespace dimesc::host
