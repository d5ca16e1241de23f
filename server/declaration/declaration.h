#pragma once
// Builds the lines of one declaration from the fiscal source tables. The line format is this server's own
// and is described in server/README.md: fields separated by "|", the record type first.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/rdm_dime_sc.h"
#include "platform/data/variant.h"
#include "server/staging/background_threads.h"
#include "server/storage/storage.h"

namespace dimesc::server {

// What GetRegistro received, as far as the declaration depends on it.
struct DeclarationRequest {
    std::string imposto;
    std::string empresa;
    std::string inscricao;
    data::Date dataInicial;
    data::Date dataFinal;
    std::string tipoDeclaracao;
    std::string tipoRegime;
    std::string consolidada;
    std::string centralizada;
    std::string movimento;
    std::string tributario;
    std::string escContabil;
    std::string nomeArquivo;
    std::string classe;
    std::string numTrab;
    std::string incFiscal;
    std::string gerInventario;
    std::string constante;
    std::string balancoPat;
    std::string ativo;
    std::string passivo;
    std::string dre;
    std::string despesas;
    data::Date dataContabil;
    std::string tpAtividade;
    std::string livroMag;
};

inline constexpr std::size_t MaxLineChars = contract::registro::DSREGARQMAGSize;

// Record types, the first field of every line.
namespace record {
inline constexpr std::string_view Header = "00";
inline constexpr std::string_view Entrada = "10";
inline constexpr std::string_view Saida = "20";
inline constexpr std::array<std::string_view, 4> Balanco{"30", "31", "32", "33"}; // asset .. expenses
inline constexpr std::string_view Totais = "99";
} // namespace record

// "YYYYMM" of a date, the month key of the source tables.
std::string anoMes(const data::Date& date);

// Appends centavos as a decimal with a comma and two decimals: -123456 -> "-1234,56".
void appendMoney(std::string& out, std::int64_t centavos);

// The five values of one CFOP in one month, in centavos.
struct MovementValues {
    std::int64_t contabil = 0;
    std::int64_t baseCalculo = 0;
    std::int64_t imposto = 0;
    std::int64_t isentas = 0;
    std::int64_t outras = 0;
};

// Writes one entry ('E') or exit ('S') line into out, replacing its content.
void formatMovementLine(std::string& out, char tipo, std::string_view mes, std::string_view cfop,
                        const MovementValues& values, std::string_view descricao);

// True when every month from the initial to the final month has a locked assessment map.
bool periodLocked(Database& db, const DeclarationRequest& request);

// Receives the lines of a declaration in file order.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void addLine(std::string_view line) = 0;
};

// How many connections buildDeclaration should get in its snapshot: one for each worker that reads the
// months' entries and exits side by side, at most one a month's group. The first also reads the lines
// that come after the movements.
std::size_t snapshotConnections(const DeclarationRequest& request, std::size_t mostWorkers);

// Writes every line of the declaration into sink, all read from the one state of the data that the
// snapshot holds, its movements read by the snapshot's workers in `readers`. Throws when a line would
// exceed MaxLineChars.
void buildDeclaration(SharedSnapshot& snapshot, const DeclarationRequest& request, LineSink& sink,
                      BackgroundThreads& readers);

} // namespace dimesc::server
