#include "host/core/credentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "host/core/host_errors.h"
#include "platform/net/net_connection.h"

namespace dimesc::host {

namespace {

constexpr const char* PasswordVariable = "DIMESC_PASSWORD";
constexpr std::size_t MaxPasswordBytes = 1024;

// A file descriptor closed when it goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The terminal's echo off while the password is typed, restored whatever happens.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd), active_(tcgetattr(fd, &saved_) == 0) {
        if (active_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(fd_, TCSAFLUSH, &quiet);
        }
    }
    ~EchoOff() {
        if (active_) {
            tcsetattr(fd_, TCSANOW, &saved_);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_;
};

void writeText(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// One line typed on the terminal, without its line break.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        if (line.size() == MaxPasswordBytes) {
            throw HostFailure("A senha digitada é longa demais.");
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace

CredentialsInstalled::CredentialsInstalled(const std::string& user, PasswordPrompt ask) {
    net::TransportOptions& options = net::transportOptions();
    options.user = user;
    options.password = [user, ask = std::move(ask)] {
        const char* fromEnvironment = std::getenv(PasswordVariable);
        if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
            return std::string(fromEnvironment);
        }
        return ask(user);
    };
    net::forgetPassword();
}

CredentialsInstalled::~CredentialsInstalled() {
    net::TransportOptions& options = net::transportOptions();
    options.user.clear();
    options.password = nullptr;
    net::forgetPassword();
}

std::string askOnTerminal(const std::string& user) {
    const FileDescriptor terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0) {
        throw HostFailure("Não há terminal para pedir a senha do usuário '" + user +
                          "' do servidor de aplicação: defina a variável de ambiente " + PasswordVariable +
                          " com a senha.");
    }
    std::string password;
    {
        // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
        const EchoOff echoOff(terminal.get());
        writeText(terminal.get(), "Senha do usuário '" + user + "' no servidor de aplicação: ");
        password = readLine(terminal.get());
    }
    writeText(terminal.get(), "\n");
    if (password.empty()) {
        throw HostFailure("Nenhuma senha foi digitada para o usuário '" + user + "'.");
    }
    return password;
}

} // namespace dimesc::host
