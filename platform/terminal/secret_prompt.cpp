#include "platform/terminal/secret_prompt.h"

#include "platform/text/system_error_text.h"

#include <bsd/readpassphrase.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dimesc::terminal {

namespace {

// Wipes the buffer the secret was typed into whatever way the read ends.
class WipedBuffer {
  public:
    explicit WipedBuffer(std::size_t size) : bytes_(size, '\0') {}
    ~WipedBuffer() { explicit_bzero(bytes_.data(), bytes_.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<char> bytes_;
};

} // namespace

std::string readSecret(const std::string& prompt, std::size_t maxBytes) {
    // One byte more than allowed, so that a longer line shows as one (the reader cuts it short silently).
    WipedBuffer buffer(maxBytes + 2);
    // Only the terminal itself gets its echo turned off: standard input (RPP_STDIN) would be read as is.
    errno = 0;
    const char* read =
        readpassphrase(prompt.c_str(), buffer.data(), buffer.size(), RPP_ECHO_OFF | RPP_REQUIRE_TTY);
    if (read == nullptr) {
        const bool interrupted = errno == EINTR;
        throw SecretNotRead(
            interrupted ? SecretNotRead::Reason::Interrupted : SecretNotRead::Reason::NoTerminal,
            interrupted ? "a digitação foi interrompida"
                        : "nenhum terminal disponível (" + text::systemErrorText(errno) + ")");
    }
    std::string secret(read);
    if (secret.size() > maxBytes) {
        explicit_bzero(secret.data(), secret.size());
        throw SecretNotRead(SecretNotRead::Reason::TooLong,
                            "tem mais de " + std::to_string(maxBytes) + " bytes");
    }
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    return secret;
}

} // namespace dimesc::terminal
