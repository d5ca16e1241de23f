/*
 * Binds the remote method names to their handlers and answers the three lookups with fixed SQL.
 * registerWith wraps each handler so that domain errors leave as JSON-RPC errors, then gives the
 * server the object's description and a hook that reserves memory for arguments. A lookup reads
 * its arguments before it enters lookupReply: a bad argument is therefore a JSON-RPC error, while
 * a failing query is a normal reply marked as an error. The registered functions hold this, so the
 * object must outlive their use by the server.
 */
#include "server/methods/dime_object.h"

#include <filesystem>

#include "contracts/rdm_dime_sc.h"
#include "platform/rpc_server/rpc_server.h"
#include "server/auth/users.h"
#include "server/methods/arguments.h"
#include "server/methods/openrpc.h"
#include "server/methods/packets.h"
#include "server/storage/storage.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace tipodemo = contract::tipodemo;
namespace livromag = contract::livromag;

namespace {

// GetRegistro names a directory the client can join a file name to, wherever the server was started.
std::string absoluteDirectory(const std::string& dir) {
    // Empty must stay empty, since it means that no directory was configured.
    if (dir.empty()) {
        return {};
    }
    // Works on the text alone: "out/../decl", with the server started in /srv, becomes
    // "/srv/decl/". The directory need not exist and symbolic links are not resolved.
    std::string text = std::filesystem::absolute(dir).lexically_normal().string();
    if (text.back() != std::filesystem::path::preferred_separator) {
        text += std::filesystem::path::preferred_separator;
    }
    return text;
}

// The lookups answer ["OK", packet]; a failure of the query is the reply ["ERRO", message].
template <class Query> data::Variant lookupReply(std::string_view what, Query&& query) {
    // The query opens its own connection inside this try, so a failure to connect also becomes the
    // error reply. Such exceptions stop here and do not reach withWireErrors.
    try {
        return data::VariantArray{std::string(contract::ReplyOk), query()};
    } catch (const std::exception& e) {
        return data::VariantArray{std::string(contract::ReplyError), texts::lookupFailure(what, e.what())};
    }
}

// Same columns, in the same order, as the SELECT in GetTipoDemo.
std::vector<data::FieldDef> tipoDemoFields() {
    return stringFields(
        {{tipodemo::CDTIPODEMO, tipodemo::CDTIPODEMOSize}, {tipodemo::NMTIPODEMO, tipodemo::NMTIPODEMOSize}});
}

std::vector<data::FieldDef> livroMagFields() {
    return stringFields(
        {{livromag::CDLIVROMAG, livromag::CDLIVROMAGSize}, {livromag::NMLIVROMAG, livromag::NMLIVROMAGSize}});
}

using Args = std::vector<data::Variant>;

// The layers below raise errors of their own domain; here each becomes the JSON-RPC error the client
// reads. A failing database reaches the user's error display saying in Portuguese what failed.
net::RpcServer::ContextMethod withWireErrors(std::string_view method, net::RpcServer::ContextMethod fn) {
    // The name is copied into a string because the returned function outlives this call and a
    // string_view would not keep the text alive.
    return [name = std::string(method), fn = std::move(fn)](Args& args, const net::CallContext& call) {
        try {
            return fn(args, call);
        } catch (const AccessDenied& e) {
            // A refused access has its own code; the other errors share ApplicationFailure and
            // differ only in their text.
            throw net::RpcError(net::rpc_code::AccessDenied, e.what());
        } catch (const LinesAlreadyDelivered& e) {
            throw net::RpcError(net::rpc_code::ApplicationFailure, e.what());
        } catch (const ServerBusy& e) {
            throw net::RpcError(net::rpc_code::ApplicationFailure, e.what());
        } catch (const StorageError& e) {
            throw net::RpcError(net::rpc_code::ApplicationFailure, texts::databaseFailure(name, e.what()));
        }
    };
}

} // namespace

RdmDimeSC::RdmDimeSC(DatabaseSource source, const std::string& outputDir, const StagingLimits& staging,
                     const BudgetShares& shares)
    : source_(std::move(source)), outputDir_(absoluteDirectory(outputDir)),
      arguments_(shares.decodedArguments), exports_(staging, shares) {}

void RdmDimeSC::registerWith(net::RpcServer& server) {
    namespace method = contract::method;
    const std::string object(contract::ServerObject);
    using Call = const net::CallContext&;
    // The one way in for the handlers below, so that none is registered without the translation of
    // errors.
    const auto add = [&](std::string_view name, int argCount, net::RpcServer::ContextMethod fn) {
        server.addMethod(object, std::string(name), argCount, withWireErrors(name, std::move(fn)));
    };
    add(method::GetParam, contract::GetParamArgs,
        [this](Args& args, Call call) { return GetParam(args, call); });
    add(method::SetParam, contract::SetParamArgs,
        [this](Args& args, Call call) { return SetParam(args, call); });
    add(method::GetTipoDemo, contract::GetTipoDemoArgs,
        [this](Args& args, Call) { return GetTipoDemo(args); });
    add(method::GetLivroMag, contract::GetLivroMagArgs,
        [this](Args& args, Call) { return GetLivroMag(args); });
    add(method::GetVfLivroMag, contract::GetVfLivroMagArgs,
        [this](Args& args, Call) { return GetVfLivroMag(args); });
    add(method::GetRegistro, contract::GetRegistroArgs,
        [this](Args& args, Call call) { return GetRegistro(args, call); });
    server.setDescription(object, openRpcDocument());
    // Reserves room for the worst case before the arguments are decoded: 1000 bytes of text
    // reserve 48000. When the budget has no room the call is refused at once as busy, not queued.
    server.setArgumentRoom([this](std::size_t argumentBytes) -> std::shared_ptr<void> {
        std::optional<MemoryBudget::Reservation> room =
            arguments_.tryReserve(argumentBytes * DecodedBytesPerByte);
        if (!room) {
            throw net::RpcError(net::rpc_code::ApplicationFailure, texts::busyArguments());
        }
        // The shared_ptr<void> hides the type from the server, which has only to hold it; the
        // reservation is destroyed with its last copy.
        return std::make_shared<MemoryBudget::Reservation>(std::move(*room));
    });
}

data::Variant RdmDimeSC::GetTipoDemo(std::vector<data::Variant>& args) {
    const std::string codigo = textArg(args, {contract::method::GetTipoDemo, 0, "código"});
    const std::string todos = textArg(args, {contract::method::GetTipoDemo, 1, "\"T\" para todos"});
    return lookupReply("os tipos de demonstrativo", [&] {
        Database db(source_);
        // With "T" as the second argument the condition holds for every row and the code is
        // ignored; with anything else only the row with that exact code matches. Both values are
        // bound, so they never become part of the SQL.
        Statement stmt(db, "SELECT CDTIPODEMO, NMTIPODEMO FROM TIPODEMO "
                           "WHERE (CDTIPODEMO = ?1 OR ?2 = 'T') ORDER BY CDTIPODEMO");
        stmt.bind(1, codigo).bind(2, todos);
        return queryPacket(stmt, tipoDemoFields());
    });
}

// The parameter has no name because no argument is read; the signature stays like those of the
// other lookups.
data::Variant RdmDimeSC::GetLivroMag(std::vector<data::Variant>&) {
    return lookupReply("os livros magnéticos", [&] {
        Database db(source_);
        Statement stmt(db, "SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG ORDER BY CDLIVROMAG");
        return queryPacket(stmt, livroMagFields());
    });
}

// Filters by exact code and has no "all" switch; GetLivroMag gives the full list with the same
// fields.
data::Variant RdmDimeSC::GetVfLivroMag(std::vector<data::Variant>& args) {
    const std::string codigo = textArg(args, {contract::method::GetVfLivroMag, 0, "código do livro"});
    return lookupReply("o livro magnético", [&] {
        Database db(source_);
        Statement stmt(db, "SELECT CDLIVROMAG, NMLIVROMAG FROM LIVROMAG WHERE CDLIVROMAG = ?1");
        stmt.bind(1, codigo);
        return queryPacket(stmt, livroMagFields());
    });
}

} // namespace dimesc::server
