#pragma once
// The server object "Fis06200.rdmDimeSC": the six remote methods the module calls. Every call opens its
// own database connection, so calls from many clients run side by side.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/data/variant.h"
#include "platform/rpc_server/call_context.h"
#include "server/staging/background_threads.h"
#include "server/staging/memory_budget.h"
#include "server/staging/staging_store.h"

namespace dimesc::net {
class RpcServer;
}

namespace dimesc::server {

class RdmDimeSC {
  public:
    // An empty outputDir means none was configured: GetRegistro then answers "PARAM".
    RdmDimeSC(std::string dbPath, const std::string& outputDir, StagingLimits staging = {});

    void registerWith(net::RpcServer& server);

    // The methods that name a company refuse one the caller's user was not given (-32001), and record
    // what they did in the audit trail.
    data::Variant GetParam(std::vector<data::Variant>& args, const net::CallContext& call);
    data::Variant SetParam(std::vector<data::Variant>& args, const net::CallContext& call);
    data::Variant GetTipoDemo(std::vector<data::Variant>& args);
    data::Variant GetLivroMag(std::vector<data::Variant>& args);
    data::Variant GetVfLivroMag(std::vector<data::Variant>& args);
    data::Variant GetRegistro(std::vector<data::Variant>& args, const net::CallContext& call);

    // The directory as GetRegistro names it: absolute and ending with a separator; empty when none.
    const std::string& outputDir() const { return outputDir_; }
    StagingStore& staging() { return staging_; }
    // What the declarations hold: staged pages, builds in flight, windows being read.
    const MemoryBudget& memory() const { return memory_; }

    // The declarations' share of the server's whole budget; the rest is for what is not counted: the
    // connections, the bodies being read and written, the database, the allocator's own slack and the
    // program itself (measured: about three quarters under eight exports at once).
    static std::size_t declarationShare(std::size_t budgetBytes) { return budgetBytes / 4; }

    // The decoded arguments of the calls being served, apart from the declarations so that large
    // requests cannot starve the exports. A call is counted for the most its arguments' text can take
    // once decoded (nested empty arrays: about 48 bytes a byte of text) before it is decoded.
    static std::size_t argumentShare(std::size_t budgetBytes) { return budgetBytes / 16; }
    static constexpr std::size_t DecodedBytesPerByte = 48;
    const MemoryBudget& argumentMemory() const { return arguments_; }

    // Builds that may go on at once within the whole budget: besides its pages, a build holds up to about
    // 60 MiB that is not counted (its readers' lines, as much again on their way to the builder, its
    // database connections' caches, its threads), so one for every 128 MiB of budget, at most `most`.
    static std::size_t buildsWithin(std::size_t budgetBytes, std::size_t most) {
        return std::clamp<std::size_t>(budgetBytes / (std::size_t{128} << 20), 1, most);
    }

  private:
    // Room for a new run's first page, letting idle runs go if need be; throws ServerBusy.
    MemoryBudget::Reservation reserveForRun();

    std::string dbPath_;
    std::string outputDir_;
    std::chrono::milliseconds builderPatience_;
    MemoryBudget memory_; // before the runs that count against it
    MemoryBudget arguments_;
    StagingStore staging_;
    BackgroundThreads background_; // declared last: stops and joins its tasks before anything else goes
};

} // namespace dimesc::server
