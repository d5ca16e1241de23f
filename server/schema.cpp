/*
 * Builds the SQLite tables and fills them with one of two data sets, a small demo or a generated
 * year of movements sized for load tests. createSchema has to run first, since both loaders insert
 * into its tables. Each entry point wraps its statements in one write transaction and commits as
 * its last database step. Both loaders send movement rows through the same prepared INSERT, which
 * skips keys already present, so the demo loader leaves existing rows alone while the large loader
 * deletes its old movements before inserting.
 */
#include "server/schema.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "server/declaration.h"

namespace dimesc::server {

namespace {

// No table has a foreign key, so creation order is free. Column order is not: the demo and large
// loaders insert into most of these tables without naming columns, so a column added or moved here
// must be matched in their VALUES lists. Codes are TEXT to keep leading zeros such as '01'. IF NOT
// EXISTS leaves a table already in the file as it is, so a changed definition does not reach
// existing databases.
constexpr std::string_view Tables[] = {
    // Shared tables that the module reads directly.
    "CREATE TABLE IF NOT EXISTS IMPOSTONFE (CDIMPOSTONFE TEXT PRIMARY KEY, SGIMPOSTONFE TEXT, "
    "IDORGARRECADNFE TEXT)",
    "CREATE TABLE IF NOT EXISTS EMPRESA (CDEMPRESA TEXT PRIMARY KEY, NMEMPRESA TEXT)",
    "CREATE TABLE IF NOT EXISTS INSCRESTAD (CDEMPRESA TEXT, CDINSCESTA TEXT, NRINSJURIEST TEXT, "
    "SGESTADO TEXT, PRIMARY KEY (CDEMPRESA, CDINSCESTA))",
    "CREATE TABLE IF NOT EXISTS INSCRMUNICIP (CDEMPRESA TEXT, CDINSCMUNI TEXT, "
    "PRIMARY KEY (CDEMPRESA, CDINSCMUNI))",
    // The server's own tables.
    "CREATE TABLE IF NOT EXISTS TIPODEMO (CDTIPODEMO TEXT PRIMARY KEY, NMTIPODEMO TEXT)",
    "CREATE TABLE IF NOT EXISTS LIVROMAG (CDLIVROMAG TEXT PRIMARY KEY, NMLIVROMAG TEXT)",
    "CREATE TABLE IF NOT EXISTS PARAMDIMESC (CDEMPRESA TEXT NOT NULL, CDINSCRICAO TEXT NOT NULL, "
    "STCLASSE TEXT, STNUMTRAB TEXT, STTIPODECLARACAO TEXT, STTIPOREGIME TEXT, STCONSOLIDADA TEXT, "
    "STCENTRALIZADA TEXT, STMOVIMENTO TEXT, STTRIBUTARIO TEXT, STESCCONTABIL TEXT, STINCFISCAL TEXT, "
    "STGERINVENTARIO TEXT, STTPATIVIDADE TEXT, PRIMARY KEY (CDEMPRESA, CDINSCRICAO))",
    // Lock state of each month's assessment map.
    "CREATE TABLE IF NOT EXISTS MAPAAPURACAO (CDEMPRESA TEXT NOT NULL, CDINSCRICAO TEXT NOT NULL, "
    "NRANOMES TEXT NOT NULL, STBLOQUEADO TEXT NOT NULL CHECK (STBLOQUEADO IN ('S', 'N')), "
    "PRIMARY KEY (CDEMPRESA, CDINSCRICAO, NRANOMES))",
    // The month's entries (E) and exits (S) by CFOP, values in centavos. Clustered on the key, so the
    // declaration reads them in file order without sorting.
    "CREATE TABLE IF NOT EXISTS MOVCFOP (CDEMPRESA TEXT NOT NULL, CDINSCRICAO TEXT NOT NULL, "
    "NRANOMES TEXT NOT NULL, TPMOVIMENTO TEXT NOT NULL CHECK (TPMOVIMENTO IN ('E', 'S')), "
    "CDCFOP TEXT NOT NULL, DSCFOP TEXT NOT NULL DEFAULT '', VLCONTABIL INTEGER NOT NULL DEFAULT 0, "
    "VLBASECALCULO INTEGER NOT NULL DEFAULT 0, VLIMPOSTO INTEGER NOT NULL DEFAULT 0, "
    "VLISENTAS INTEGER NOT NULL DEFAULT 0, VLOUTRAS INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (CDEMPRESA, CDINSCRICAO, NRANOMES, TPMOVIMENTO, CDCFOP)) WITHOUT ROWID",
    // Accounting statements by company, statement type and month, balances in centavos.
    "CREATE TABLE IF NOT EXISTS DEMONSTRATIVO (CDEMPRESA TEXT NOT NULL, CDTIPODEMO TEXT NOT NULL, "
    "NRANOMES TEXT NOT NULL, CDCONTA TEXT NOT NULL, DSCONTA TEXT NOT NULL DEFAULT '', "
    "VLSALDO INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (CDEMPRESA, CDTIPODEMO, NRANOMES, CDCONTA))",
    // One row per declaration built: its number is the NRSEQARQMAG of its lines.
    "CREATE TABLE IF NOT EXISTS ARQMAG (NRSEQARQMAG INTEGER PRIMARY KEY AUTOINCREMENT, CDIMPOSTO TEXT, "
    "CDEMPRESA TEXT, CDINSCRICAO TEXT, DTINICIAL TEXT, DTFINAL TEXT, "
    "DTGERACAO TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
};

// OR IGNORE makes a second load harmless, but it also skips without an error a row that breaks a
// NOT NULL or CHECK rule, so a mistyped value simply goes missing. The balance sheet rows must
// stay in step: types '01' and '02' for 200903 both add up to 67757950 centavos. April's map is
// the one left open ('N').
constexpr std::string_view DemoRows[] = {
    "INSERT OR IGNORE INTO IMPOSTONFE VALUES "
    "('01', 'ICMS', 'E'), ('02', 'ISS', 'M'), ('03', 'IPI', 'F'), ('04', 'IRPJ', ''), ('05', 'DIFAL', 'D')",
    "INSERT OR IGNORE INTO EMPRESA VALUES "
    "('01', 'Indústria de Móveis Catarinense Ltda'), "
    "('02', 'Comércio de Alimentos Vale do Itajaí SA'), "
    "('03', 'Transportes Serra Geral Ltda')",
    "INSERT OR IGNORE INTO INSCRESTAD VALUES "
    "('01', '251234567', '83012345000155', 'SC'), ('01', '252987654', '83012345000236', 'SC'), "
    "('02', '253456789', '79123456000110', 'SC'), ('03', '254567890', '81234567000190', 'SC'), "
    "('03', '9012345678', '81234567000271', 'PR')",
    "INSERT OR IGNORE INTO INSCRMUNICIP VALUES ('01', '45821'), ('02', '93310'), ('03', '10442')",
    "INSERT OR IGNORE INTO TIPODEMO VALUES "
    "('01', 'Balanço Patrimonial - Ativo'), ('02', 'Balanço Patrimonial - Passivo'), "
    "('03', 'Demonstração do Resultado'), ('04', 'Detalhamento das Despesas'), "
    "('05', 'Lucros ou Prejuízos Acumulados')",
    "INSERT OR IGNORE INTO LIVROMAG VALUES "
    "('0000000001', 'Registro de Entradas e Saídas 2009'), "
    "('0000000002', 'Registro de Apuração do ICMS 2009'), "
    "('0000000003', 'Registro de Inventário 2008')",
    "INSERT OR IGNORE INTO PARAMDIMESC VALUES "
    "('01', '251234567', '00001', '25', '1', '2', '1', '1', '3', '2', '1', '2', '2', '001')",
    "INSERT OR IGNORE INTO MAPAAPURACAO VALUES "
    "('01', '251234567', '200901', 'S'), ('01', '251234567', '200902', 'S'), "
    "('01', '251234567', '200903', 'S'), ('01', '251234567', '200904', 'N')",
    "INSERT OR IGNORE INTO DEMONSTRATIVO VALUES "
    "('01', '01', '200903', '1.1.01', 'Caixa e equivalentes de caixa', 1523450), "
    "('01', '01', '200903', '1.1.02', 'Clientes', 8734500), "
    "('01', '01', '200903', '1.1.03', 'Estoques', 12500000), "
    "('01', '01', '200903', '1.2.01', 'Imobilizado', 45000000), "
    "('01', '02', '200903', '2.1.01', 'Fornecedores', 6543200), "
    "('01', '02', '200903', '2.1.02', 'Obrigações fiscais', 1234500), "
    "('01', '02', '200903', '2.3.01', 'Capital social', 50000000), "
    "('01', '02', '200903', '2.3.02', 'Reservas de lucros', 9980250), "
    "('01', '03', '200903', '3.1.01', 'Receita bruta de vendas', 98000000), "
    "('01', '03', '200903', '3.1.02', 'Deduções da receita', -16660000), "
    "('01', '03', '200903', '3.2.01', 'Custo dos produtos vendidos', -52000000), "
    "('01', '03', '200903', '3.4.01', 'Lucro líquido do período', 15010000), "
    "('01', '04', '200903', '4.1.01', 'Despesas com pessoal', 8200000), "
    "('01', '04', '200903', '4.1.02', 'Despesas administrativas', 3100000), "
    "('01', '04', '200903', '4.1.03', 'Despesas com vendas', 2750000), "
    "('01', '04', '200903', '4.2.01', 'Despesas financeiras', 980000)",
};

// The first digit of cfop matters beyond identification, because demoValues picks the tax rate
// from it. The views point at string literals, so entries can be copied freely.
struct DemoCfop {
    char tipo;
    std::string_view cfop;
    std::string_view descricao;
    std::int64_t contabil; // January value in centavos; later months grow by 5% each
};

// The sample covers each branch of demoValues: internal codes taxed at 17%, 2101 and 6101 at 12%,
// and 1556 and 5910 without tax. Codes must be unique within a tipo, or the second row would be
// ignored as a duplicate key.
constexpr std::array<DemoCfop, 8> DemoCfops{{
    {'E', "1101", "Compra para industrialização", 18250000},
    {'E', "1102", "Compra para comercialização", 4310000},
    {'E', "1556", "Compra de material para uso ou consumo", 385000},
    {'E', "2101", "Compra para industrialização - interestadual", 9120000},
    {'S', "5101", "Venda de produção do estabelecimento", 31480000},
    {'S', "5102", "Venda de mercadoria adquirida de terceiros", 6920000},
    {'S', "5910", "Remessa em bonificação, doação ou brinde", 145000},
    {'S', "6101", "Venda de produção do estabelecimento - interestadual", 12760000},
}};

// Interstate operations bear 12%, internal ones 17%; use-and-consumption purchases give no credit.
MovementValues demoValues(const DemoCfop& c, int monthOffset) {
    // Growth is a share of the January value and does not compound: 18250000 becomes 19162500,
    // 20075000 and 20987500 for offsets 1 to 3. Multiplying before dividing keeps the percentage
    // in whole centavos; dividing first would lose the last two digits.
    const std::int64_t contabil = c.contabil * (100 + 5 * monthOffset) / 100;
    // These two codes bear no tax, so the full amount goes to the last value and the base and tax
    // stay zero.
    if (c.cfop == "1556" || c.cfop == "5910") {
        return {contabil, 0, 0, 0, contabil};
    }
    // A leading 2 or 6 marks the interstate codes. In January, 2101 gives 9120000 * 12 / 100 =
    // 1094400 of tax, and 1101 gives 18250000 * 17 / 100 = 3102500.
    const int aliquota = c.cfop.front() == '2' || c.cfop.front() == '6' ? 12 : 17;
    return {contabil, contabil, contabil * aliquota / 100, 0, 0};
}

// Runs the shared INSERT for one row; the statement must have been prepared from InsertMovement,
// whose parameters ?1 to ?11 follow the bind order here.
void insertMovement(Statement& insert, std::string_view empresa, std::string_view inscricao,
                    std::string_view mes, char tipo, std::string_view cfop, std::string_view descricao,
                    const MovementValues& v) {
    // The statement is reused for row after row, and SQLite refuses new bindings on one that has
    // run until it is reset.
    insert.reset();
    // The one-character view refers to the by-value parameter tipo, which outlives the run()
    // below.
    insert.bind(1, empresa).bind(2, inscricao).bind(3, mes).bind(4, std::string_view(&tipo, 1));
    insert.bind(5, cfop).bind(6, descricao).bind(7, v.contabil).bind(8, v.baseCalculo).bind(9, v.imposto);
    insert.bind(10, v.isentas).bind(11, v.outras);
    insert.run();
}

// A row whose company, registration, month, type and CFOP already exist keeps its old values; new
// amounts are not merged in or written over it.
constexpr std::string_view InsertMovement =
    "INSERT OR IGNORE INTO MOVCFOP (CDEMPRESA, CDINSCRICAO, NRANOMES, "
    "TPMOVIMENTO, CDCFOP, DSCFOP, VLCONTABIL, VLBASECALCULO, "
    "VLIMPOSTO, VLISENTAS, VLOUTRAS) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// Writes 4 months by 8 codes, 32 rows, reusing the month's index as its growth offset. It opens no
// transaction of its own and relies on the caller's.
void insertDemoMovements(Database& db) {
    Statement insert(db, InsertMovement);
    const std::array<std::string_view, 4> meses{"200901", "200902", "200903", "200904"};
    for (std::size_t m = 0; m < meses.size(); ++m) {
        for (const DemoCfop& c : DemoCfops) {
            insertMovement(insert, "01", "251234567", meses[m], c.tipo, c.cfop, c.descricao,
                           demoValues(c, static_cast<int>(m)));
        }
    }
}

// Text that brings a synthetic line to the asked width; ASCII, so bytes and characters agree.
std::string filler(std::size_t width) {
    // The phrase is 42 characters long, so a width of 100 takes it twice whole and then its first
    // 16 characters; substr clamps the longer requests. A width of 0 gives an empty text.
    static constexpr std::string_view Words = "Mercadoria sintetica para ensaio de carga ";
    std::string text;
    text.reserve(width);
    while (text.size() < width) {
        text += Words.substr(0, width - text.size());
    }
    return text;
}

} // namespace

// One transaction covers the whole list, so the commit is reached only if each statement
// succeeded.
void createSchema(Database& db) {
    Transaction tx(db, Transaction::Kind::Write);
    for (const std::string_view sql : Tables) {
        db.exec(std::string(sql));
    }
    tx.commit();
}

void loadDemoData(Database& db) {
    Transaction tx(db, Transaction::Kind::Write);
    for (const std::string_view sql : DemoRows) {
        db.exec(std::string(sql));
    }
    insertDemoMovements(db);
    tx.commit();
}

LargeDeclaration loadLargeDeclaration(Database& db, std::int64_t lines, int lineWidth) {
    // Both arguments are checked before the transaction begins, so a refused call changes nothing
    // in the database.
    if (lines < 2) {
        throw std::invalid_argument("a declaration has at least 2 lines (header and totals)");
    }
    // The test for values below 1 comes first because a negative width cast to size_t would turn
    // into a huge number.
    if (lineWidth < 1 || static_cast<std::size_t>(lineWidth) > MaxLineChars) {
        throw std::invalid_argument("the line width must be between 1 and " + std::to_string(MaxLineChars));
    }
    // The SQL below repeats this company and registration as literals, while the movement rows
    // take them from here; a change to the defaults must be made in both places.
    const LargeDeclaration large;
    Transaction tx(db, Transaction::Kind::Write);
    db.exec("INSERT OR IGNORE INTO IMPOSTONFE VALUES ('01', 'ICMS', 'E')");
    db.exec("INSERT OR IGNORE INTO EMPRESA VALUES ('90', 'Carga Pesada Comércio e Indústria Ltda')");
    db.exec("INSERT OR IGNORE INTO INSCRESTAD VALUES ('90', '259000001', '90123456000199', 'SC')");
    db.exec("INSERT OR IGNORE INTO PARAMDIMESC VALUES "
            "('90', '259000001', '00002', '120', '1', '2', '1', '1', '3', '2', '1', '2', '2', '008')");
    // Without this, rows of an earlier, longer load would remain and rows with the same key would
    // keep their old description and width.
    db.exec("DELETE FROM MOVCFOP WHERE CDEMPRESA = '90' AND CDINSCRICAO = '259000001'");

    // The movements are spread evenly over the year's months, entries and exits, in key order.
    Statement lock(db, "INSERT OR REPLACE INTO MAPAAPURACAO VALUES ('90', '259000001', ?1, 'S')");
    // Unlike the demo's maps, the lock statement above replaces existing rows, so a month that had
    // been reopened is locked again.
    Statement insert(db, InsertMovement);
    const std::int64_t movements = lines - 2;
    const std::int64_t groups = 2 * LargeDeclaration::Months;
    const auto width = static_cast<std::size_t>(lineWidth);
    std::string line;
    std::string descricao;
    for (std::int64_t group = 0; group < groups; ++group) {
        // Two groups share a month: groups 0 and 1 give 202001, groups 22 and 23 give 202012. The
        // even group holds the entries and also locks the month, once.
        const std::string mes = std::to_string(LargeDeclaration::Year * 100 + group / 2 + 1);
        const char tipo = group % 2 == 0 ? 'E' : 'S';
        if (tipo == 'E') {
            lock.reset();
            lock.bind(1, mes);
            lock.run();
        }
        // Subtracting running totals spreads the remainder and makes the counts add up to exactly
        // movements. With 100 movements, groups 0 to 4 get 4 rows each and group 5 gets 600 / 24 -
        // 500 / 24 = 25 - 20 = 5.
        const std::int64_t count = movements * (group + 1) / groups - movements * group / groups;
        for (std::int64_t number = 1; number <= count; ++number) {
            // Adding 10000000 and dropping the first digit pads the number to seven digits, so
            // entry 1 becomes "10000001" and exit 1 "50000001". Equal lengths make text order
            // match numeric order, so rows arrive in key order. This holds while a group has fewer
            // than ten million rows.
            const std::string cfop = (tipo == 'E' ? "1" : "5") + std::to_string(10000000 + number).substr(1);
            // Gives varied but repeatable amounts from 100000 to 9999999 centavos; number 1 yields
            // 107919, with a tax of 18346 after truncation.
            const std::int64_t contabil = 100000 + (number * 7919) % 9900000;
            const MovementValues values{contabil, contabil, contabil * 17 / 100, 0, 0};
            // The line is first formatted with an empty description to measure it, and the filler
            // makes up the difference: 80 bytes against a width of 120 leave 40. A line already
            // wide enough gets no filler and may exceed the width.
            formatMovementLine(line, tipo, mes, cfop, values, {});
            const std::size_t fill = line.size() < width ? width - line.size() : 0;
            // The filler depends on its length alone, so it is rebuilt only when that changes.
            if (descricao.size() != fill) {
                descricao = filler(fill);
            }
            insertMovement(insert, large.empresa, large.inscricao, mes, tipo, cfop, descricao, values);
        }
    }
    tx.commit();
    return large;
}

} // namespace dimesc::server
