#pragma once
// What the module expects of the application server object "Fis06200.rdmDimeSC": method names, argument
// lists, reply shapes, packet fields and status values. The module and the reference server both build
// against this header, so a change here is a change of the wire contract.

#include <array>
#include <string_view>

namespace dimesc::contract {

inline constexpr std::string_view ServerObject = "Fis06200.rdmDimeSC";

namespace method {
inline constexpr std::string_view GetParam = "GetParam";
inline constexpr std::string_view SetParam = "SetParam";
inline constexpr std::string_view GetRegistro = "GetRegistro";
inline constexpr std::string_view GetTipoDemo = "GetTipoDemo";
inline constexpr std::string_view GetLivroMag = "GetLivroMag";
inline constexpr std::string_view GetVfLivroMag = "GetVfLivroMag";
} // namespace method

// Number of arguments of each method.
inline constexpr int GetParamArgs = 2;      // company code, registration code
inline constexpr int SetParamArgs = 1;      // change delta of the parameter record
inline constexpr int GetTipoDemoArgs = 2;   // code, "T" (all) or ""
inline constexpr int GetLivroMagArgs = 0;   //
inline constexpr int GetVfLivroMagArgs = 1; // book code
inline constexpr int GetRegistroArgs = 29;

// Replies of GetTipoDemo, GetLivroMag and GetVfLivroMag: [ReplyOk, packet] or [ReplyError, message].
inline constexpr std::string_view ReplyOk = "OK";
inline constexpr std::string_view ReplyError = "ERRO";

// GetParam replies with the parameter record packet; SetParam replies null.
namespace param {
inline constexpr std::string_view CDEMPRESA = "CDEMPRESA";
inline constexpr std::string_view CDINSCRICAO = "CDINSCRICAO";
inline constexpr std::string_view STCLASSE = "STCLASSE";
inline constexpr std::string_view STNUMTRAB = "STNUMTRAB";
inline constexpr std::string_view STTIPODECLARACAO = "STTIPODECLARACAO";
inline constexpr std::string_view STTIPOREGIME = "STTIPOREGIME";
inline constexpr std::string_view STCONSOLIDADA = "STCONSOLIDADA";
inline constexpr std::string_view STCENTRALIZADA = "STCENTRALIZADA";
inline constexpr std::string_view STMOVIMENTO = "STMOVIMENTO";
inline constexpr std::string_view STTRIBUTARIO = "STTRIBUTARIO";
inline constexpr std::string_view STESCCONTABIL = "STESCCONTABIL";
inline constexpr std::string_view STINCFISCAL = "STINCFISCAL";
inline constexpr std::string_view STGERINVENTARIO = "STGERINVENTARIO";
inline constexpr std::string_view STTPATIVIDADE = "STTPATIVIDADE";

struct Field {
    std::string_view name;
    int size;
};
// The parameter record, in record order, with each field's width.
inline constexpr std::array<Field, 14> Record{{
    {CDEMPRESA, 2},
    {CDINSCRICAO, 20},
    {STCLASSE, 50},
    {STNUMTRAB, 50},
    {STTIPODECLARACAO, 50},
    {STTIPOREGIME, 50},
    {STCONSOLIDADA, 50},
    {STCENTRALIZADA, 50},
    {STMOVIMENTO, 50},
    {STTRIBUTARIO, 50},
    {STESCCONTABIL, 50},
    {STINCFISCAL, 50},
    {STGERINVENTARIO, 50},
    {STTPATIVIDADE, 60},
}};
} // namespace param

// Statement types (GetTipoDemo).
namespace tipodemo {
inline constexpr std::string_view CDTIPODEMO = "CDTIPODEMO"; // 2
inline constexpr std::string_view NMTIPODEMO = "NMTIPODEMO"; // 30
inline constexpr int CDTIPODEMOSize = 2;
inline constexpr int NMTIPODEMOSize = 30;
inline constexpr std::string_view All = "T";
} // namespace tipodemo

// Magnetic books (GetLivroMag, GetVfLivroMag).
namespace livromag {
inline constexpr std::string_view CDLIVROMAG = "CDLIVROMAG"; // 10
inline constexpr std::string_view NMLIVROMAG = "NMLIVROMAG"; // 50
inline constexpr int CDLIVROMAGSize = 10;
inline constexpr int NMLIVROMAGSize = 50;
} // namespace livromag

// GetRegistro: declaration lines.
namespace registro {
inline constexpr std::string_view NRSEQARQMAG = "NRSEQARQMAG"; // 10
inline constexpr std::string_view NRORDREGARQ = "NRORDREGARQ"; // 10
inline constexpr std::string_view DSREGARQMAG = "DSREGARQMAG"; // 4000
inline constexpr int NRSEQARQMAGSize = 10;
inline constexpr int NRORDREGARQSize = 10;
inline constexpr int DSREGARQMAGSize = 4000;

// Argument positions (0-based) of GetRegistro; the comments give the value's type and passing.
enum Arg : int {
    Imposto = 0,        // string: tax code
    Empresa = 1,        // string: company code
    Inscricao = 2,      // string: registration
    DataInicial = 3,    // date: first day of the initial month
    DataFinal = 4,      // date: last day of the final month
    TipoDeclaracao = 5, // string, 1 char
    TipoRegime = 6,     // string, 2 chars (code digit and the blank after it)
    Consolidada = 7,    // string, 1 char
    Centralizada = 8,   // string, 1 char
    Movimento = 9,      // string, 1 char
    Tributario = 10,    // string, 1 char
    EscContabil = 11,   // string, 1 char
    NomeArquivo = 12,   // string: the file name as typed
    Classe = 13,        // string by reference: due class
    NumTrab = 14,       // string by reference: number of workers
    IncFiscal = 15,     // string, 1 char
    GerInventario = 16, // string, 1 char
    Constante = 17,     // string: always "S"
    Continuacao = 18,   // string by reference: continuation text ("" on the first call)
    JanelaInicio = 19,  // double by reference: window start
    JanelaFim = 20,     // double by reference: window end
    BalancoPat = 21,    // string by reference: "S" or "N"
    Ativo = 22,         // string: asset statement type
    Passivo = 23,       // string: liabilities statement type
    Dre = 24,           // string: result statement type
    Despesas = 25,      // string: expense detail statement type
    DataContabil = 26,  // date: last day of the accounting month
    TpAtividade = 27,   // string, 3 chars
    LivroMag = 28,      // string: magnetic book code
};

inline constexpr std::array<int, 6> ByRefArgs{Classe,       NumTrab,   Continuacao,
                                              JanelaInicio, JanelaFim, BalancoPat};

inline constexpr double WindowSize = 50000.0;

// The reply: an array of five values.
namespace reply {
enum : int { Status = 0, Packet = 1, Diretorio = 2, MaisPaginas = 3, Continuacao = 4 };
inline constexpr int Size = 5;
} // namespace reply

inline constexpr std::string_view StatusOk = "OK";
inline constexpr std::string_view StatusParam = "PARAM";      // no usable output directory
inline constexpr std::string_view StatusMapaBloq = "MP_BLOQ"; // an assessment map of the period not locked
inline constexpr std::string_view MorePages = "S";            // exactly "S" asks for one more page
} // namespace registro

// The arguments of every method, in order, as the wire carries them: name, kind of value and whether it
// goes by reference. The server describes itself from these (rpc.discover); the checks below keep them
// in step with the counts and the by-reference positions above.
namespace args {
enum class Type { String, Double, Date, Delta };

struct Spec {
    int position;
    std::string_view name;
    Type type;
    bool byRef = false;
};

inline constexpr std::array<Spec, GetParamArgs> GetParam{{
    {0, "CdEmpresa", Type::String},
    {1, "CdInscricao", Type::String},
}};
inline constexpr std::array<Spec, SetParamArgs> SetParam{{
    {0, "Delta", Type::Delta},
}};
inline constexpr std::array<Spec, GetTipoDemoArgs> GetTipoDemo{{
    {0, "CdTipoDemo", Type::String},
    {1, "Todos", Type::String},
}};
inline constexpr std::array<Spec, GetLivroMagArgs> GetLivroMag{};
inline constexpr std::array<Spec, GetVfLivroMagArgs> GetVfLivroMag{{
    {0, "CdLivroMag", Type::String},
}};

inline constexpr std::array<Spec, GetRegistroArgs> GetRegistro{{
    {registro::Imposto, "Imposto", Type::String},
    {registro::Empresa, "Empresa", Type::String},
    {registro::Inscricao, "Inscricao", Type::String},
    {registro::DataInicial, "DataInicial", Type::Date},
    {registro::DataFinal, "DataFinal", Type::Date},
    {registro::TipoDeclaracao, "TipoDeclaracao", Type::String},
    {registro::TipoRegime, "TipoRegime", Type::String},
    {registro::Consolidada, "Consolidada", Type::String},
    {registro::Centralizada, "Centralizada", Type::String},
    {registro::Movimento, "Movimento", Type::String},
    {registro::Tributario, "Tributario", Type::String},
    {registro::EscContabil, "EscContabil", Type::String},
    {registro::NomeArquivo, "NomeArquivo", Type::String},
    {registro::Classe, "Classe", Type::String, true},
    {registro::NumTrab, "NumTrab", Type::String, true},
    {registro::IncFiscal, "IncFiscal", Type::String},
    {registro::GerInventario, "GerInventario", Type::String},
    {registro::Constante, "Constante", Type::String},
    {registro::Continuacao, "Continuacao", Type::String, true},
    {registro::JanelaInicio, "JanelaInicio", Type::Double, true},
    {registro::JanelaFim, "JanelaFim", Type::Double, true},
    {registro::BalancoPat, "BalancoPat", Type::String, true},
    {registro::Ativo, "Ativo", Type::String},
    {registro::Passivo, "Passivo", Type::String},
    {registro::Dre, "Dre", Type::String},
    {registro::Despesas, "Despesas", Type::String},
    {registro::DataContabil, "DataContabil", Type::Date},
    {registro::TpAtividade, "TpAtividade", Type::String},
    {registro::LivroMag, "LivroMag", Type::String},
}};

// Every entry named, at its own position, none by reference.
template <std::size_t N> constexpr bool inOrderByValue(const std::array<Spec, N>& specs) {
    for (std::size_t i = 0; i < N; ++i) {
        if (specs[i].name.empty() || specs[i].position != static_cast<int>(i) || specs[i].byRef) {
            return false;
        }
    }
    return true;
}

constexpr bool registroByRefMatches() {
    std::size_t byRef = 0;
    for (std::size_t i = 0; i < GetRegistro.size(); ++i) {
        const Spec& spec = GetRegistro[i];
        if (spec.name.empty() || spec.position != static_cast<int>(i)) {
            return false;
        }
        byRef += spec.byRef ? 1 : 0;
    }
    for (const int position : registro::ByRefArgs) {
        if (!GetRegistro[static_cast<std::size_t>(position)].byRef) {
            return false;
        }
    }
    return byRef == registro::ByRefArgs.size();
}

static_assert(inOrderByValue(GetParam) && inOrderByValue(SetParam) && inOrderByValue(GetTipoDemo) &&
              inOrderByValue(GetLivroMag) && inOrderByValue(GetVfLivroMag));
static_assert(registroByRefMatches());
} // namespace args

} // namespace dimesc::contract
