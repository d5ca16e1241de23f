#pragma once
// The server object "Fis06200.rdmDimeSC": the six remote methods the module calls. Every call has its
// own database connection, so calls from many clients run side by side.

#include <string>
#include <vector>

#include "platform/data/variant.h"
#include "platform/rpc_server/call_context.h"
#include "server/staging/exports.h"
#include "server/storage/storage.h"

namespace dimesc::net {
class RpcServer;
}

namespace dimesc::server {

class RdmDimeSC {
  public:
    // An empty outputDir means none was configured: GetRegistro then answers "PARAM".
    RdmDimeSC(DatabaseSource source, const std::string& outputDir, const StagingLimits& staging,
              const BudgetShares& shares);

    void registerWith(net::RpcServer& server);

    // Each call works on one connection of the source, which it hands to whatever it asks of the
    // database. The methods that name a company refuse one the caller's user was not given (-32001),
    // and record what they did in the audit trail.
    data::Variant GetParam(std::vector<data::Variant>& args, const net::CallContext& call);
    data::Variant SetParam(std::vector<data::Variant>& args, const net::CallContext& call);
    data::Variant GetTipoDemo(std::vector<data::Variant>& args);
    data::Variant GetLivroMag(std::vector<data::Variant>& args);
    data::Variant GetVfLivroMag(std::vector<data::Variant>& args);
    data::Variant GetRegistro(std::vector<data::Variant>& args, const net::CallContext& call);

    // The directory as GetRegistro names it: absolute and ending with a separator; empty when none.
    const std::string& outputDir() const { return outputDir_; }
    ExportService& exports() { return exports_; }
    StagingStore& staging() { return exports_.store(); }
    // What the declarations hold: staged pages, builds in flight, windows being read.
    const MemoryBudget& memory() const { return exports_.memory(); }

    // The decoded arguments of the calls being served. A call is counted for the most its arguments' text
    // can take once decoded (nested empty arrays: about 48 bytes a byte of text) before it is decoded.
    static constexpr std::size_t DecodedBytesPerByte = 48;
    const MemoryBudget& argumentMemory() const { return arguments_; }

  private:
    DatabaseSource source_;
    std::string outputDir_;
    MemoryBudget arguments_;
    ExportService exports_; // last: its builds stop before anything else goes
};

} // namespace dimesc::server
