#pragma once
// The host's database module: one open database that every lookup query of every screen reads, reached
// through its three familiar roles (connection, database, transaction).

#include <memory>
#include <string>

#include "platform/db/driver.h"

namespace dimesc::db {

class TdtmDBGeral;

// A role of the database module; a query bound to any of them reads the module's database.
class TDBRole {
  public:
    explicit TDBRole(TdtmDBGeral& owner) : owner_(&owner) {}
    TDBRole(const TDBRole&) = delete;
    TDBRole& operator=(const TDBRole&) = delete;

    TdtmDBGeral& owner() const { return *owner_; }

  private:
    TdtmDBGeral* owner_;
};

class TDBConnection : public TDBRole {
    using TDBRole::TDBRole;
};
class TDBDatabase : public TDBRole {
    using TDBRole::TDBRole;
};
class TDBTransaction : public TDBRole {
    using TDBRole::TDBRole;
};

class TdtmDBGeral {
  public:
    TdtmDBGeral();
    ~TdtmDBGeral();
    TdtmDBGeral(const TdtmDBGeral&) = delete;
    TdtmDBGeral& operator=(const TdtmDBGeral&) = delete;

    TDBConnection adcGeral;
    TDBDatabase dtbGeral;
    TDBTransaction ibtGeral;

    // Opens the database; an open one is replaced only once the new one is open. Raises EDBEngineError
    // "Não foi possível abrir o banco de dados 'x': ..." and leaves the module as it was.
    void open(const std::string& driverName, const std::string& path);
    void close();
    bool isOpen() const { return driver_ != nullptr; }

    // The open database's dialect ("sqlite"); empty while closed.
    std::string dialect() const;
    const std::string& path() const { return path_; }

    // The open database; raises data::EDatabaseError "Banco de dados não está aberto." while closed.
    Driver& driver() const;

  private:
    std::unique_ptr<Driver> driver_;
    std::string path_;
};

// The host's one database module; the host opens it at start from its settings.
TdtmDBGeral& dtmDBGeral();

} // namespace dimesc::db
