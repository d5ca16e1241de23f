/*
 * Keeps user accounts with their company grants, and decides whether a request's Basic credentials
 * are good. The account functions work on a caller's Database, and those that change data do so in
 * one write transaction. CredentialCheck asks UserLookup for the stored hash, then accepts a login
 * it remembers or runs the slow password hash and remembers a success. requireCompany is the
 * separate, later question of whether the accepted user may work with a company.
 */
#include "server/auth/users.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/text/basic_credentials.h"
#include "platform/text/utf8.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace {

void initSodium() {
    // The static makes initialisation run once, even with several threads arriving together.
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // an error.
    static const int ready = sodium_init();
    if (ready < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::optional<std::string> storedHashOf(Database& db, const std::string& name) {
    Statement stmt(db, "SELECT HASHSENHA FROM USUARIO WHERE NMUSUARIO = ?");
    stmt.bind(1, name);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return std::string(stmt.text(0));
}

void requirePassword(std::string_view password) {
    if (password.empty()) {
        throw std::invalid_argument("a senha não pode ser vazia");
    }
}

// Called inside the write transaction, so the user found here is the one the following statements
// change.
void requireExisting(Database& db, const std::string& name) {
    if (!storedHashOf(db, name)) {
        throw std::invalid_argument("não há usuário '" + name + "'");
    }
}

// A password that matches nothing, verified for an unknown name so that the reply takes as long as for a
// known one and does not tell which names exist.
const std::string& unknownUserHash() {
    static const std::string hash = [] {
        std::string random(32, '\0');
        randombytes_buf(random.data(), random.size());
        return hashPassword(random);
    }();
    return hash;
}

} // namespace

// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to be
// released.
Wiped::~Wiped() {
    sodium_memzero(secret_.data(), secret_.size());
}

void createUserTables(Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS USUARIO (NMUSUARIO TEXT NOT NULL PRIMARY KEY, "
            "HASHSENHA TEXT NOT NULL, IDTODAS CHAR(1) NOT NULL)");
    db.exec("CREATE TABLE IF NOT EXISTS USUARIOEMPRESA (NMUSUARIO TEXT NOT NULL, CDEMPRESA TEXT NOT NULL, "
            "PRIMARY KEY (NMUSUARIO, CDEMPRESA))");
}

// Explicit ASCII ranges keep the answer independent of the locale. Leaving out the colon matters
// to CredentialCheck::check, which splits name from password at the first one.
bool isValidUserName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '@' || c == '-';
    });
}

void requireValidUserName(const std::string& name) {
    if (!isValidUserName(name)) {
        throw std::invalid_argument("nome de usuário inválido '" + name +
                                    "': use de 1 a 64 letras, algarismos ou . _ @ - (ASCII)");
    }
}

std::string hashPassword(std::string_view password) {
    initSodium();
    requirePassword(password);
    // The result is a zero-terminated text that carries its own salt and cost limits. Verification
    // therefore needs nothing else, and hashing one password twice gives two different texts.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("memória insuficiente para cifrar a senha");
    }
    return hash;
}

bool passwordMatches(const std::string& storedHash, std::string_view password) {
    initSodium();
    return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

void addUser(Database& db, const std::string& name, std::string_view password, const CompanyGrant& grant) {
    requireValidUserName(name);
    requirePassword(password);
    // Hashing is slow on purpose, so it is done before the transaction opens and other writers do
    // not wait for it.
    const std::string hash = hashPassword(password);
    createUserTables(db);
    // The existence check, the user row and the grants share one transaction: a failure before
    // commit leaves no user with half of the grants.
    Transaction tx(db, Transaction::Kind::Write);
    if (storedHashOf(db, name)) {
        throw std::invalid_argument("o usuário '" + name + "' já existe");
    }
    Statement user(db, "INSERT INTO USUARIO (NMUSUARIO, HASHSENHA, IDTODAS) VALUES (?, ?, ?)");
    user.bind(1, name).bind(2, hash).bind(3, grant.all ? "S" : "N");
    user.run();
    // A company listed twice is stored once instead of breaking the primary key.
    Statement company(db, "INSERT INTO USUARIOEMPRESA (NMUSUARIO, CDEMPRESA) VALUES (?, ?) "
                          "ON CONFLICT DO NOTHING");
    // With grant.all the company list is ignored and no grant rows are written; IDTODAS = 'S'
    // alone opens every company.
    for (const std::string& code : grant.all ? std::vector<std::string>{} : grant.companies) {
        company.reset();
        company.bind(1, name).bind(2, code);
        company.run();
    }
    tx.commit();
}

// The new hash also ends remembered logins: CredentialCheck::remembered compares the hash it kept
// with the stored one and drops the entry when they differ.
void changePassword(Database& db, const std::string& name, std::string_view password) {
    requirePassword(password);
    const std::string hash = hashPassword(password);
    createUserTables(db);
    Transaction tx(db, Transaction::Kind::Write);
    requireExisting(db, name);
    Statement stmt(db, "UPDATE USUARIO SET HASHSENHA = ? WHERE NMUSUARIO = ?");
    stmt.bind(1, hash).bind(2, name);
    stmt.run();
    tx.commit();
}

void removeUser(Database& db, const std::string& name) {
    createUserTables(db);
    Transaction tx(db, Transaction::Kind::Write);
    requireExisting(db, name);
    // The grants go together with the user; rows left behind would pass to a later user added
    // under the same name.
    for (const char* table : {"USUARIOEMPRESA", "USUARIO"}) {
        Statement stmt(db, std::string("DELETE FROM ") + table + " WHERE NMUSUARIO = ?");
        stmt.bind(1, name);
        stmt.run();
    }
    tx.commit();
}

std::vector<UserInfo> listUsers(Database& db) {
    createUserTables(db);
    std::vector<UserInfo> users;
    Statement stmt(db, "SELECT NMUSUARIO, IDTODAS FROM USUARIO ORDER BY NMUSUARIO");
    while (stmt.step()) {
        users.push_back({std::string(stmt.text(0)), {stmt.text(1) == "S", {}}});
    }
    // One prepared statement serves all users, so it must be reset before the next name is bound.
    Statement companies(db, "SELECT CDEMPRESA FROM USUARIOEMPRESA WHERE NMUSUARIO = ? ORDER BY CDEMPRESA");
    for (UserInfo& user : users) {
        companies.reset();
        companies.bind(1, user.name);
        while (companies.step()) {
            user.grant.companies.emplace_back(companies.text(0));
        }
    }
    return users;
}

// Creates no tables, unlike listUsers, so they must exist before the call. COUNT(*) yields a row
// even for an empty table, which is why the result of step is not tested.
bool hasUsers(Database& db) {
    Statement stmt(db, "SELECT COUNT(*) FROM USUARIO");
    stmt.step();
    return stmt.integer(0) > 0;
}

// An empty user stands for a request without a login and passes only while no users exist. Once
// the first user is added, the same request throws AccessDenied.
void requireCompany(Database& db, std::string_view user, std::string_view empresa) {
    if (user.empty()) {
        if (hasUsers(db)) {
            throw AccessDenied(texts::accessNeedsCredentials(empresa));
        }
        return;
    }
    // An unknown user and a company not granted both give no row, and so the same denial.
    Statement stmt(db,
                   "SELECT 1 FROM USUARIO u WHERE u.NMUSUARIO = ? AND (u.IDTODAS = 'S' OR EXISTS "
                   "(SELECT 1 FROM USUARIOEMPRESA e WHERE e.NMUSUARIO = u.NMUSUARIO AND e.CDEMPRESA = ?))");
    stmt.bind(1, user).bind(2, empresa);
    if (!stmt.step()) {
        throw AccessDenied(texts::accessDenied(user, empresa));
    }
}

// A kept connection that fails (the database restarted meanwhile, say) gets one more try on a new one:
// the questions only read.
template <typename Question> auto UserLookup::ask(Question&& question) {
    // Held while the question runs, so threads take turns on the one connection and on the cached
    // answer of hasUsers.
    const std::lock_guard lock(mutex_);
    for (;;) {
        // Tells whether the connection predates this pass. A failure on a kept one clears it and
        // loops; the second pass opens a new one with kept false, so another failure is thrown to
        // the caller.
        const bool kept = db_ != nullptr;
        try {
            if (!db_) {
                db_ = std::make_unique<Database>(source_);
            }
            return question(*db_);
        } catch (...) {
            db_.reset();
            // SQLite's data_version values can be compared only within one connection, so the
            // remembered one goes with it.
            seenVersion_.reset();
            if (!kept) {
                throw;
            }
        }
    }
}

// data_version changes when another connection commits, so an unchanged value lets the cached
// answer stand without counting. Engines other than SQLite leave version empty and count on each
// call.
bool UserLookup::hasUsers() {
    return ask([&](Database& db) {
        std::optional<std::int64_t> version;
        if (db.engine() == Engine::Sqlite) {
            Statement dataVersion(db, "PRAGMA data_version");
            dataVersion.step();
            version = dataVersion.integer(0);
        }
        // The version was read before the count. A commit between the two leaves the older version
        // remembered, and the next call counts again.
        if (!version || version != seenVersion_) {
            hasUsers_ = server::hasUsers(db);
            seenVersion_ = version;
        }
        return hasUsers_;
    });
}

std::optional<std::string> UserLookup::storedHash(const std::string& user) {
    return ask([&](Database& db) { return storedHashOf(db, user); });
}

CredentialCheck::CredentialCheck(DatabaseSource source)
    : users_(std::move(source)), key_(crypto_generichash_KEYBYTES) {
    initSodium();
    // The key is random for each object, so digests made by one instance mean nothing to another.
    crypto_generichash_keygen(key_.data());
}

// Answers without the slow hash; nullopt means that only verify can decide.
std::optional<CredentialCheck::Verdict> CredentialCheck::known(std::string_view authorization,
                                                               const std::string& peer) {
    return check(authorization, false, peer);
}

CredentialCheck::Verdict CredentialCheck::verify(std::string_view authorization, const std::string& peer) {
    // Dereferencing is sound because check returns nullopt only when mayVerify is false.
    return *check(authorization, true, peer);
}

std::optional<std::string> CredentialCheck::operator()(std::string_view authorization,
                                                       const std::string& peer) {
    Verdict verdict = verify(authorization, peer);
    return verdict.outcome == Verdict::Outcome::Accepted ? std::optional<std::string>(std::move(verdict.user))
                                                         : std::nullopt;
}

// Goes from cheap to costly steps: user count, size limit, decoding, stored hash, remembered
// digest, and last the slow hash. Failures on the way, the database's included, become an
// Unavailable verdict rather than an exception.
std::optional<CredentialCheck::Verdict> CredentialCheck::check(std::string_view authorization, bool mayVerify,
                                                               const std::string& peer) {
    using Outcome = Verdict::Outcome;
    try {
        if (!users_.hasUsers()) {
            // Without users everyone is accepted under an empty name, the case requireCompany lets
            // through while the table stays empty.
            return Verdict{Outcome::Accepted, {}, {}};
        }
        if (authorization.size() > MaxHeaderBytes) {
            return Verdict{};
        }
        std::optional<std::string> credentials = text::decodeBasicCredentials(authorization);
        if (!credentials) {
            return Verdict{};
        }
        const Wiped wipe(*credentials);
        // The name cannot hold a colon; the password may.
        const std::size_t colon = credentials->find(':');
        // For "ana:x:y" the colon is at 3, giving user "ana" and password "x:y". "ana:" stops
        // here, since 3 + 1 equals its size and the password would be empty.
        if (colon == std::string::npos || colon + 1 == credentials->size()) {
            return Verdict{};
        }
        const std::string user = credentials->substr(0, colon);
        const std::string_view password = std::string_view(*credentials).substr(colon + 1);
        // A malformed name skips the query and is then handled like an unknown one.
        const std::optional<std::string> stored =
            isValidUserName(user) ? users_.storedHash(user) : std::nullopt;
        std::vector<unsigned char> digest = digestOf(*credentials);
        if (stored && remembered(user, digest, *stored)) {
            return Verdict{Outcome::Accepted, user, {}};
        }
        // Comes before the unknown-name branch, so known gives the same nullopt for an unknown
        // name and for a password not yet verified.
        if (!mayVerify) {
            return std::nullopt;
        }
        if (!stored) {
            // As slow as a real check, so that a name's existence does not show.
            verifySlowly(unknownUserHash(), password);
            return Verdict{Outcome::Refused, user, {}};
        }
        if (!verifySlowly(*stored, password)) {
            return Verdict{Outcome::Refused, user, {}};
        }
        // Keeps the hash the password was checked against. If the password was changed during the
        // slow check, the next lookup sees a different stored hash and discards the entry.
        remember(user, std::move(digest), *stored);
        return Verdict{Outcome::Accepted, user, {}};
    } catch (const std::exception& e) {
        // A database that cannot be opened or read (down, out of descriptors) tells nothing of the password.
        if (log_) {
            log_(LogLevel::Warning, peer + " credentials not checked: " + text::escapeControls(e.what()));
        }
        return Verdict{Outcome::Unavailable, {}, texts::credentialsUnchecked()};
    }
}

// The digest covers name and password together and stands in for them in memory, so the cache
// holds no readable password.
std::vector<unsigned char> CredentialCheck::digestOf(std::string_view credentials) const {
    std::vector<unsigned char> digest(crypto_generichash_BYTES);
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                       key_.data(), key_.size());
    return digest;
}

bool CredentialCheck::remembered(const std::string& user, const std::vector<unsigned char>& digest,
                                 const std::string& storedHash) {
    std::lock_guard lock(mutex_);
    const auto it = remembered_.find(user);
    if (it == remembered_.end()) {
        return false;
    }
    const Remembered& entry = it->second;
    // An expired entry or a changed password removes the entry. A digest that merely differs does
    // not, so a mistyped password leaves the user's good login remembered.
    if (entry.expires <= Clock::now() || entry.storedHash != storedHash) {
        remembered_.erase(it);
        return false;
    }
    // Compares in constant time; both digests have the length set in digestOf.
    return sodium_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0;
}

void CredentialCheck::remember(const std::string& user, std::vector<unsigned char> digest,
                               const std::string& storedHash) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    std::erase_if(remembered_, [now](const auto& item) { return item.second.expires <= now; });
    // Replacing a user's own entry does not grow the map, so eviction is needed only for a new
    // name. As entries all get the same Lifetime, the earliest to expire is the one remembered
    // longest ago.
    if (remembered_.size() >= MaxRemembered && !remembered_.contains(user)) {
        const auto oldest =
            std::min_element(remembered_.begin(), remembered_.end(), [](const auto& a, const auto& b) {
                return a.second.expires < b.second.expires;
            });
        remembered_.erase(oldest);
    }
    remembered_[user] = Remembered{std::move(digest), storedHash, now + Lifetime};
}

bool CredentialCheck::verifySlowly(const std::string& storedHash, std::string_view password) {
    // Each check takes much memory and time, so the semaphore limits how many run at once and the
    // rest wait. mutex_ is not held here, which lets remembered logins be answered meanwhile.
    slowChecks_.acquire();
    // Returns the slot from a destructor because passwordMatches can throw; a slot not returned
    // would be lost to later checks.
    struct Release {
        std::counting_semaphore<2>& slots;
        ~Release() { slots.release(); }
    } release{slowChecks_};
    return passwordMatches(storedHash, password);
}

} // namespace dimesc::server
