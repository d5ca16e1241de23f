#pragma once
// The server's users, the companies each may see, and the check of the credentials every request
// carries once a user exists. Passwords are kept only as Argon2id hashes.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage/storage.h"

namespace dimesc::server {

// USUARIO and USUARIOEMPRESA, when missing.
void createUserTables(Database& db);

struct CompanyGrant {
    bool all = false;
    std::vector<std::string> companies; // when not all
};

struct UserInfo {
    std::string name;
    CompanyGrant grant;
};

// A user name travels in HTTP Basic credentials: 1 to 64 of A-Z a-z 0-9 . _ @ -, never a colon.
bool isValidUserName(std::string_view name);
void requireValidUserName(const std::string& name); // std::invalid_argument naming the rule

// Each raises std::invalid_argument for a bad name, an empty password, a name that exists (add) or
// one that does not (passwd, remove).
void addUser(Database& db, const std::string& name, std::string_view password, const CompanyGrant& grant);
void changePassword(Database& db, const std::string& name, std::string_view password);
void removeUser(Database& db, const std::string& name);
std::vector<UserInfo> listUsers(Database& db); // by name
bool hasUsers(Database& db);

// Wipes a password held in a string when it goes out of scope.
class Wiped {
  public:
    explicit Wiped(std::string& secret) : secret_(secret) {}
    ~Wiped();
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    std::string& secret_;
};

std::string hashPassword(std::string_view password);
bool passwordMatches(const std::string& storedHash, std::string_view password);

// A call about a company its user was not given; the text names both.
class AccessDenied : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Refuses (AccessDenied) a call by `user` about a company that user was not given; an empty user is
// one without credentials, refused once the server has users. A server without users refuses nothing.
void requireCompany(Database& db, std::string_view user, std::string_view empresa);

// What the credential check asks of the database, on one connection kept open between requests, so
// that checking a request opens none. Whether users exist is remembered while no connection has
// committed anything since (SQLite tells so at no cost; PostgreSQL is asked each time). A failure drops
// the connection; a question that failed on a kept one is asked again on a new one.
class UserLookup {
  public:
    explicit UserLookup(DatabaseSource source) : source_(std::move(source)) {}

    bool hasUsers();
    std::optional<std::string> storedHash(const std::string& user);

  private:
    template <typename Question> auto ask(Question&& question);

    DatabaseSource source_;
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    std::optional<std::int64_t> seenVersion_; // of the database when hasUsers_ was read
    bool hasUsers_ = false;
};

// The server's authenticator: the user named by valid HTTP Basic credentials, or nullopt (HTTP 401).
// While the server has no users every request passes with user "". A password once verified is
// remembered for a few minutes as a keyed digest, so the slow hash is not paid on every call; the memory
// is dropped as soon as the stored hash changes (passwd, remove, add again).
class CredentialCheck {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto Lifetime = std::chrono::minutes(5);
    static constexpr std::size_t MaxRemembered = 256;
    static constexpr std::size_t MaxHeaderBytes = 1024;

    explicit CredentialCheck(DatabaseSource source);

    // What a check found. Unavailable: the database could not be asked, which says nothing of the
    // password.
    struct Verdict {
        enum class Outcome { Accepted, Refused, Unavailable };
        Outcome outcome = Outcome::Refused;
        std::string user;   // accepted: the user ("" when there are no users); refused: the name given
        std::string reason; // unavailable: why
    };

    // What is known without the slow hash: no users, a pair verified lately, a header that cannot be
    // right. Nothing when the password must be verified. Never raises.
    std::optional<Verdict> known(std::string_view authorization, const std::string& peer);
    // The whole check, the slow hash included. Never raises.
    Verdict verify(std::string_view authorization, const std::string& peer);
    // The user of an accepted check; nothing otherwise.
    std::optional<std::string> operator()(std::string_view authorization, const std::string& peer);

  private:
    struct Remembered {
        std::vector<unsigned char> digest; // keyed digest of "user:password"
        std::string storedHash;            // the hash the password was verified against
        Clock::time_point expires;
    };

    std::optional<Verdict> check(std::string_view authorization, bool mayVerify, const std::string& peer);
    std::vector<unsigned char> digestOf(std::string_view credentials) const;
    bool remembered(const std::string& user, const std::vector<unsigned char>& digest,
                    const std::string& storedHash);
    void remember(const std::string& user, std::vector<unsigned char> digest, const std::string& storedHash);
    bool verifySlowly(const std::string& storedHash, std::string_view password);

    UserLookup users_;
    std::vector<unsigned char> key_; // random, this process only
    std::mutex mutex_;
    std::map<std::string, Remembered> remembered_;
    // Each Argon2id check takes 64 MiB: a flood of wrong passwords waits here instead of exhausting memory.
    std::counting_semaphore<2> slowChecks_{2};
};

} // namespace dimesc::server
