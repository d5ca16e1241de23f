/*
 * Turns a declaration request and rows from the source tables into separator-delimited text lines,
 * pushed one at a time into a LineSink. buildDeclaration drives the sequence: header, movements,
 * optional balance lines, then totals. Each line passes through CheckedLines, which numbers it and
 * checks its length, while Totals accumulates alongside so that the closing line agrees with what
 * was written. Lines reach the sink as soon as they are built, so an exception midway leaves the
 * earlier ones already delivered. periodLocked is a separate query that buildDeclaration does not
 * call.
 */
#include "server/declaration.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>


namespace dimesc::server {

namespace {

constexpr char Sep = '|';

// Dates in the declaration are written day first, DDMMYYYY.
std::string ddmmyyyy(const data::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%04d", date.day, date.month, date.year);
    return text;
}

// Puts months on one continuous scale so that subtraction works across years: November 2023 gives
// 24286 and February 2024 gives 24289, three apart.
int monthIndex(const data::Date& date) { return date.year * 12 + (date.month - 1); }

void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    // to_chars writes no terminating zero, so the end pointer marks the length. The longest 64-bit
    // value takes 20 characters, sign included.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Numbers the lines and holds them to the width of DSREGARQMAG. Lines are counted in characters; the byte
// count is an upper bound, so most lines need no scan.
class CheckedLines {
  public:
    explicit CheckedLines(LineSink& sink) : sink_(sink) {}

    void add(const std::string& line) {
        // Counting comes before the check, so the number in the error message is 1-based and names
        // the offending line, which never reaches the sink.
        ++count_;
        if (line.size() > MaxLineChars && data::utf8Length(line) > MaxLineChars) {
            throw std::runtime_error("A linha " + std::to_string(count_) + " da declaração tem " +
                                     std::to_string(data::utf8Length(line)) + " caracteres; o limite é " +
                                     std::to_string(MaxLineChars) + ".");
        }
        sink_.addLine(line);
    }
    std::size_t count() const { return count_; }

  private:
    // Held by reference, so the sink must outlive this object.
    LineSink& sink_;
    std::size_t count_ = 0;
};

std::string headerLine(const DeclarationRequest& r) {
    std::string line(record::Header);
    // Position alone identifies a field, so an empty value still gets its separator. The braced
    // list holds copies that live until the loop ends, which keeps the temporary date strings
    // valid.
    for (const std::string& field :
         {r.imposto, r.empresa, r.inscricao, ddmmyyyy(r.dataInicial), ddmmyyyy(r.dataFinal), r.tipoDeclaracao,
          r.tipoRegime, r.consolidada, r.centralizada, r.movimento, r.tributario, r.escContabil, r.nomeArquivo,
          r.classe, r.numTrab, r.incFiscal, r.gerInventario, r.constante, r.balancoPat, r.ativo, r.passivo,
          r.dre, r.despesas, ddmmyyyy(r.dataContabil), r.tpAtividade, r.livroMag}) {
        line += Sep;
        line += field;
    }
    return line;
}

// Amounts are summed in centavos, so no rounding creeps in; balanco counts lines and is not a sum
// of balances.
struct Totals {
    std::int64_t entradas = 0;
    std::int64_t contabilEntradas = 0;
    std::int64_t impostoEntradas = 0;
    std::int64_t saidas = 0;
    std::int64_t contabilSaidas = 0;
    std::int64_t impostoSaidas = 0;
    std::int64_t balanco = 0;

    void addMovement(char tipo, const MovementValues& v) {
        if (tipo == 'E') {
            ++entradas;
            contabilEntradas += v.contabil;
            impostoEntradas += v.imposto;
        } else {
            ++saidas;
            contabilSaidas += v.contabil;
            impostoSaidas += v.imposto;
        }
    }
};

void addMovementLines(Database& db, const DeclarationRequest& request, CheckedLines& lines, Totals& totals) {
    // The month keys are fixed-width YYYYMM, so BETWEEN follows calendar order and includes both
    // end months. Sorting by TPMOVIMENTO puts a month's 'E' rows ahead of its 'S' rows.
    Statement stmt(db, "SELECT NRANOMES, TPMOVIMENTO, CDCFOP, VLCONTABIL, VLBASECALCULO, VLIMPOSTO, "
                       "VLISENTAS, VLOUTRAS, DSCFOP FROM MOVCFOP "
                       "WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2 AND NRANOMES BETWEEN ?3 AND ?4 "
                       "ORDER BY NRANOMES, TPMOVIMENTO, CDCFOP");
    stmt.bind(1, request.empresa)
        .bind(2, request.inscricao)
        .bind(3, anoMes(request.dataInicial))
        .bind(4, anoMes(request.dataFinal));
    std::string line;
    line.reserve(512);
    while (stmt.step()) {
        const std::string_view tipo = stmt.text(1);
        const MovementValues values{stmt.integer(3), stmt.integer(4), stmt.integer(5), stmt.integer(6),
                                    stmt.integer(7)};
        // Anything other than "E" is treated as an exit. The same kind goes to the line and to the
        // totals, so the two cannot disagree.
        const char kind = tipo == "E" ? 'E' : 'S';
        formatMovementLine(line, kind, stmt.text(0), stmt.text(2), values, stmt.text(8));
        lines.add(line);
        totals.addMovement(kind, values);
    }
}

void addBalanceLines(Database& db, const DeclarationRequest& request, CheckedLines& lines, Totals& totals) {
    Statement stmt(db, "SELECT CDCONTA, DSCONTA, VLSALDO FROM DEMONSTRATIVO "
                       "WHERE CDEMPRESA = ?1 AND CDTIPODEMO = ?2 AND NRANOMES = ?3 ORDER BY CDCONTA");
    // Balances come from the single month of dataContabil, not from the declaration's period.
    const std::string mes = anoMes(request.dataContabil);
    // The index into this array also picks the record type from record::Balanco, so both must keep
    // the same order.
    const std::array<const std::string*, 4> tipos{&request.ativo, &request.passivo, &request.dre,
                                                  &request.despesas};
    std::string line;
    for (std::size_t i = 0; i < tipos.size(); ++i) {
        // A statement type left empty in the request contributes no lines.
        if (tipos[i]->empty()) {
            continue;
        }
        stmt.reset();
        stmt.bind(1, request.empresa).bind(2, *tipos[i]).bind(3, mes);
        while (stmt.step()) {
            line.assign(record::Balanco[i]);
            line += Sep;
            line += *tipos[i];
            line += Sep;
            line += mes;
            line += Sep;
            line += stmt.text(0);
            line += Sep;
            // The balance goes before the description, although the query selects them the other
            // way round.
            appendMoney(line, stmt.integer(2));
            line += Sep;
            line += stmt.text(1);
            lines.add(line);
            ++totals.balanco;
        }
    }
}

std::string totalsLine(const Totals& t, std::size_t linesBefore) {
    std::string line(record::Totais);
    const auto field = [&line](std::int64_t value, bool money) {
        line += Sep;
        if (money) {
            appendMoney(line, value);
        } else {
            appendInteger(line, value);
        }
    };
    // The extra one is the totals line itself: after a header and three movements, linesBefore is
    // 4 and the field reads 5.
    field(static_cast<std::int64_t>(linesBefore + 1), false);
    field(t.entradas, false);
    field(t.contabilEntradas, true);
    field(t.impostoEntradas, true);
    field(t.saidas, false);
    field(t.contabilSaidas, true);
    field(t.impostoSaidas, true);
    field(t.balanco, false);
    return line;
}

} // namespace

std::string anoMes(const data::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", date.year, date.month);
    return text;
}

void appendMoney(std::string& out, std::int64_t centavos) {
    if (centavos < 0) {
        out += '-';
    }
    // Negating in unsigned arithmetic keeps the most negative 64-bit value well defined, where
    // negating it as signed would overflow.
    const std::uint64_t magnitude =
        centavos < 0 ? 0 - static_cast<std::uint64_t>(centavos) : static_cast<std::uint64_t>(centavos);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 100).ptr;
    out.append(digits, end);
    out += ',';
    const auto cents = static_cast<char>(magnitude % 100);
    // Two digits are written separately to keep the leading zero: -5 centavos has magnitude 5,
    // giving "-", "0", "," and "05", so "-0,05".
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
}

void formatMovementLine(std::string& out, char tipo, std::string_view mes, std::string_view cfop,
                        const MovementValues& values, std::string_view descricao) {
    // assign discards the previous line, which lets callers reuse one string for row after row.
    out.assign(tipo == 'E' ? record::Entrada : record::Saida);
    out += Sep;
    out += mes;
    out += Sep;
    out += cfop;
    for (const std::int64_t value :
         {values.contabil, values.baseCalculo, values.imposto, values.isentas, values.outras}) {
        out += Sep;
        appendMoney(out, value);
    }
    out += Sep;
    out += descricao;
}

bool periodLocked(Database& db, const DeclarationRequest& request) {
    Statement stmt(db, "SELECT COUNT(*) FROM MAPAAPURACAO WHERE CDEMPRESA = ?1 AND CDINSCRICAO = ?2 "
                       "AND NRANOMES BETWEEN ?3 AND ?4 AND STBLOQUEADO = 'S'");
    stmt.bind(1, request.empresa)
        .bind(2, request.inscricao)
        .bind(3, anoMes(request.dataInicial))
        .bind(4, anoMes(request.dataFinal));
    stmt.step();
    // Both end months count, hence the added one: November 2023 to February 2024 is 3 + 1 = 4, so
    // four locked rows are needed. The comparison relies on one row per month for the company and
    // registration.
    const std::int64_t months = monthIndex(request.dataFinal) - monthIndex(request.dataInicial) + 1;
    return stmt.integer(0) == months;
}

void buildDeclaration(Database& db, const DeclarationRequest& request, LineSink& sink) {
    CheckedLines lines(sink);
    Totals totals;
    lines.add(headerLine(request));
    addMovementLines(db, request, lines, totals);
    if (request.balancoPat == "S") {
        addBalanceLines(db, request, lines, totals);
    }
    // count() is read before add() numbers this line, so it covers just the lines already written.
    // The totals must therefore stay last.
    lines.add(totalsLine(totals, lines.count()));
}

} // namespace dimesc::server
