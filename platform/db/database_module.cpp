/*
 * Keeps the one open driver and its path; a null driver_ means closed, and driver() then throws
 * instead of returning.
 */
#include "platform/db/database_module.h"

#include "platform/db/db_error.h"

namespace dimesc::db {

TdtmDBGeral::TdtmDBGeral() : adcGeral(*this), dtbGeral(*this), ibtGeral(*this) {}

TdtmDBGeral::~TdtmDBGeral() = default;

void TdtmDBGeral::open(const std::string& driverName, const std::string& path) {
    // If openDriver throws, neither member has changed yet.
    driver_ = openDriver(driverName, path);
    path_ = path;
}

void TdtmDBGeral::close() {
    driver_.reset();
    path_.clear();
}

std::string TdtmDBGeral::dialect() const {
    return isOpen() ? driver_->dialect() : std::string();
}

Driver& TdtmDBGeral::driver() const {
    if (!isOpen()) {
        throw data::EDatabaseError("Banco de dados não está aberto.");
    }
    return *driver_;
}

TdtmDBGeral& dtmDBGeral() {
    // Built once, at the first call, even when threads race for it.
    static TdtmDBGeral module;
    return module;
}

} // namespace dimesc::db
