// GetRegistro: builds the declaration on the first call of an export run and answers it window by window.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "contracts/rdm_dime_sc.h"
#include "platform/rpc_server/rpc_server.h"
#include "server/auth/audit.h"
#include "server/auth/users.h"
#include "server/declaration/declaration.h"
#include "server/methods/arguments.h"
#include "server/methods/dime_object.h"
#include "server/staging/exports.h"
#include "server/storage/storage.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace registro = contract::registro;

namespace {

constexpr std::string_view Method = contract::method::GetRegistro;
constexpr std::string_view NoMorePages = "N";

struct WindowBounds {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct RegistroCall {
    DeclarationRequest request;
    std::string continuacao;
    WindowBounds window;
};

// Every text of the request goes into the header line, where a separator would shift the record (a
// control character, a line break among them, textArg refuses already).
std::string lineText(const std::vector<data::Variant>& args, int index, std::string_view meaning) {
    const ArgRef ref{Method, index, meaning};
    std::string text = textArg(args, ref);
    if (text.find('|') != std::string::npos) {
        refuseArgument(ref, texts::argumentNotLineText());
    }
    return text;
}

data::Date date(const std::vector<data::Variant>& args, int index, std::string_view meaning) {
    return dateArg(args, {Method, index, meaning});
}

std::int64_t windowBound(const std::vector<data::Variant>& args, int index, std::string_view meaning) {
    const ArgRef ref{Method, index, meaning};
    const double value = numberArg(args, ref);
    // Line numbers are whole and far below 2^53, where a double still counts exactly.
    if (!std::isfinite(value) || value < 0 || value > 9.0e15 || value != std::floor(value)) {
        refuseArgument(ref, texts::argumentNotWholeNumber());
    }
    return static_cast<std::int64_t>(value);
}

// The module asks for one page's worth of lines a call; a wider window would make one reply of any size.
void checkWindowWidth(const WindowBounds& window) {
    const std::int64_t first = std::max<std::int64_t>(window.start, 1);
    const auto limit = static_cast<std::int64_t>(registro::WindowSize);
    if (window.end - first + 1 > limit) {
        refuseArgument({Method, registro::Arg::JanelaFim, "fim da janela"},
                       texts::windowTooWide(window.end - first + 1, first, window.end, limit));
    }
}

RegistroCall readCall(const std::vector<data::Variant>& a) {
    using registro::Arg;
    RegistroCall call;
    DeclarationRequest& r = call.request;
    r.imposto = lineText(a, Arg::Imposto, "imposto");
    r.empresa = lineText(a, Arg::Empresa, "empresa");
    r.inscricao = lineText(a, Arg::Inscricao, "inscrição");
    r.dataInicial = date(a, Arg::DataInicial, "data inicial");
    r.dataFinal = date(a, Arg::DataFinal, "data final");
    r.tipoDeclaracao = lineText(a, Arg::TipoDeclaracao, "tipo de declaração");
    r.tipoRegime = lineText(a, Arg::TipoRegime, "regime de apuração");
    r.consolidada = lineText(a, Arg::Consolidada, "apuração consolidada");
    r.centralizada = lineText(a, Arg::Centralizada, "apuração centralizada");
    r.movimento = lineText(a, Arg::Movimento, "movimento");
    r.tributario = lineText(a, Arg::Tributario, "substituto tributário");
    r.escContabil = lineText(a, Arg::EscContabil, "escrita contábil");
    r.nomeArquivo = lineText(a, Arg::NomeArquivo, "nome do arquivo");
    r.classe = lineText(a, Arg::Classe, "classe de vencimento");
    r.numTrab = lineText(a, Arg::NumTrab, "número de trabalhadores");
    r.incFiscal = lineText(a, Arg::IncFiscal, "incentivo fiscal");
    r.gerInventario = lineText(a, Arg::GerInventario, "gerar inventário");
    r.constante = lineText(a, Arg::Constante, "constante");
    call.continuacao = textArg(a, {Method, Arg::Continuacao, "continuação"});
    call.window.start = windowBound(a, Arg::JanelaInicio, "início da janela");
    call.window.end = windowBound(a, Arg::JanelaFim, "fim da janela");
    checkWindowWidth(call.window);
    r.balancoPat = lineText(a, Arg::BalancoPat, "balanço patrimonial");
    r.ativo = lineText(a, Arg::Ativo, "demonstrativo do ativo");
    r.passivo = lineText(a, Arg::Passivo, "demonstrativo do passivo");
    r.dre = lineText(a, Arg::Dre, "demonstração de resultado");
    r.despesas = lineText(a, Arg::Despesas, "detalhamento das despesas");
    r.dataContabil = date(a, Arg::DataContabil, "data de referência contábil");
    r.tpAtividade = lineText(a, Arg::TpAtividade, "tipo de atividade");
    r.livroMag = lineText(a, Arg::LivroMag, "livro magnético");
    if (r.dataFinal < r.dataInicial) {
        refuseArgument({Method, Arg::DataFinal, "data final"},
                       texts::endBeforeStart(r.dataFinal.iso(), r.dataInicial.iso()));
    }
    return call;
}

// The due class is kept with five digits, as the parameters screen adjusts it; anything else that is not
// a short run of digits is left as it came.
std::string normalisedClasse(const std::string& classe) {
    constexpr std::size_t Width = 5;
    const auto first = classe.find_first_not_of(' ');
    const auto last = classe.find_last_not_of(' ');
    if (first == std::string::npos) {
        return classe;
    }
    const std::string digits = classe.substr(first, last - first + 1);
    const bool allDigits = digits.find_first_not_of("0123456789") == std::string::npos;
    if (!allDigits || digits.size() > Width) {
        return classe;
    }
    return std::string(Width - digits.size(), '0') + digits;
}

bool isUsableDirectory(const std::string& dir) {
    std::error_code error;
    return !dir.empty() && std::filesystem::is_directory(dir, error);
}

data::Variant reply(std::string_view status, data::Variant packet, const std::string& dir, bool more,
                    const std::string& continuacao) {
    data::VariantArray values(registro::reply::Size);
    values[registro::reply::Status] = std::string(status);
    values[registro::reply::Packet] = std::move(packet);
    values[registro::reply::Diretorio] = dir;
    values[registro::reply::MaisPaginas] = std::string(more ? registro::MorePages : NoMorePages);
    values[registro::reply::Continuacao] = continuacao;
    return values;
}

// The number of the run, written on a connection of its own while the snapshot stays open for reading.
std::int64_t recordRun(Database& db, const DeclarationRequest& r) {
    Transaction tx(db, Transaction::Kind::Write);
    Statement stmt(db, "INSERT INTO ARQMAG (CDIMPOSTO, CDEMPRESA, CDINSCRICAO, DTINICIAL, DTFINAL) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
    stmt.bind(1, r.imposto).bind(2, r.empresa).bind(3, r.inscricao);
    stmt.bind(4, r.dataInicial.iso()).bind(5, r.dataFinal.iso());
    stmt.run();
    const std::int64_t sequence = db.lastInsertRowid();
    tx.commit();
    return sequence;
}

// Feeds the staged declaration and gives up when the server is stopping or the run was dropped.
class StagingSink : public LineSink {
  public:
    StagingSink(StagedDeclaration& staged, std::stop_token stop) : staged_(staged), stop_(std::move(stop)) {}

    std::int64_t lines() const { return lines_; }

    void addLine(std::string_view line) override {
        if (++lines_ % CheckEvery == 0) {
            check();
        }
        staged_.addLine(line);
    }

    void check() const {
        if (stop_.stop_requested()) {
            throw std::runtime_error(texts::buildStoppedServerStopping());
        }
        if (staged_.abandoned()) {
            throw std::runtime_error(texts::buildAbandoned());
        }
    }

  private:
    static constexpr std::int64_t CheckEvery = 1024;

    StagedDeclaration& staged_;
    std::stop_token stop_;
    std::int64_t lines_ = 0;
};

// The run is audited before its last page is let go, so a client that has its whole file finds it there.
void auditRun(const DatabaseSource& source, const std::string& user, const DeclarationRequest& r,
              std::int64_t sequence, std::int64_t lines) {
    Database db(source);
    recordAudit(db, {{},
                     user,
                     r.empresa,
                     r.inscricao,
                     audit_kind::Export,
                     "run=" + std::to_string(sequence) + " lines=" + std::to_string(lines)});
}

// A run's readers, each with a connection of its own. A pool too small for them all leaves room for the
// snapshot's writer and the connection the credential check keeps: a snapshot can never have more.
std::size_t readersFor(const DatabaseSource& source, const ExportService& exports) {
    const std::size_t poolSize = source.poolUse().size;
    constexpr std::size_t HeldBesides = 2;
    if (poolSize == 0) {
        return exports.readersPerBuild();
    }
    return std::clamp(poolSize - std::min(poolSize, HeldBesides), std::size_t{1}, exports.readersPerBuild());
}

// Null when a month of the period has no locked map. Otherwise the build goes on in the background, in the
// snapshot in which the maps were found locked.
std::shared_ptr<StagedDeclaration> startBuild(const DatabaseSource& source, const DeclarationRequest& request,
                                              const std::string& user, ExportService& exports) {
    auto snapshot =
        std::make_shared<SharedSnapshot>(source, snapshotConnections(request, readersFor(source, exports)));
    if (!periodLocked(snapshot->connection(0), request)) {
        return nullptr;
    }
    StagedDeclaration::Memory room = exports.roomForRun(); // before the run is numbered: a refused run
                                                           // leaves no trace
    auto staged =
        std::make_shared<StagedDeclaration>(recordRun(snapshot->writer(), request), std::move(room));
    snapshot->releaseWriter();
    exports.build([snapshot = std::move(snapshot), staged, request, user, source,
                   &readers = exports.readers()](std::stop_token stop) mutable {
        try {
            StagingSink sink(*staged, std::move(stop));
            sink.check(); // it may have waited its turn long enough to be dropped
            buildDeclaration(*snapshot, request, sink, readers);
            // The snapshot's connections go back before the audit takes one: in a small pool the
            // audit would otherwise wait on the run's own.
            snapshot.reset();
            auditRun(source, user, request, staged->sequence(), sink.lines());
            staged->finish();
        } catch (...) {
            staged->fail(std::current_exception());
        }
    });
    return staged;
}

} // namespace

data::Variant RdmDimeSC::GetRegistro(std::vector<data::Variant>& args, const net::CallContext& context) {
    RegistroCall call = readCall(args);
    {
        // The call holds no connection while it waits for connections or for its window.
        Database db(source_);
        requireCompany(db, context.user, call.request.empresa);
    }
    call.request.classe = normalisedClasse(call.request.classe);
    args[registro::Arg::Classe] = call.request.classe;

    std::shared_ptr<StagedDeclaration> staged;
    std::optional<StagedDeclaration::Lease> lease;
    std::shared_ptr<StagedDeclaration> started;
    std::string continuacao = call.continuacao;
    const RunOwner owner{context.user, call.request.empresa, call.request.inscricao};
    if (continuacao.empty()) {
        if (!isUsableDirectory(outputDir_)) {
            return reply(registro::StatusParam, data::DataPacket{StagedDeclaration::fields(), {}}, outputDir_,
                         false, "");
        }
        started = startBuild(source_, call.request, context.user, exports_);
        if (!started) {
            return reply(registro::StatusMapaBloq, data::DataPacket{StagedDeclaration::fields(), {}},
                         outputDir_, false, "");
        }
        lease.emplace(*started);
        staged = started;
        continuacao = exports_.stage(std::move(started), owner);
    } else {
        StagingStore::Leased leased = exports_.lease(continuacao, owner);
        if (leased.foreign) {
            refuseArgument({Method, registro::Arg::Continuacao, "continuação"},
                           texts::continuationOfAnotherRun());
        }
        if (!leased.declaration) {
            throw net::RpcError(net::rpc_code::ApplicationFailure, texts::unknownContinuation(continuacao));
        }
        staged = std::move(leased.declaration);
        lease = std::move(leased.lease);
    }
    StagedDeclaration::Window window = staged->window(call.window.start, call.window.end);
    return reply(registro::StatusOk, std::move(window.packet), outputDir_, window.more, continuacao);
}

} // namespace dimesc::server
