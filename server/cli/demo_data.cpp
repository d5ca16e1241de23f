/*
 * Builds two data sets: fixed demo rows with movements computed from a small table, and a
 * synthetic year of movements of a chosen size. Each loader works inside one write transaction and
 * commits as its last database step. The movements of both go through MovementInserter, which
 * queues them and writes a full batch at a time; finish must run before the commit, or the queued
 * remainder is never written. A rerun keeps the demo rows already there, while the large set first
 * deletes its own movements.
 */
#include "server/cli/demo_data.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "server/declaration/declaration.h"

namespace dimesc::server {

namespace {

// Statements run in this order. In the balance sheet rows, types 01 and 02 of 200903 each add up
// to 67757950, so a change on one side needs its match on the other. Month 200904 is the one left
// unlocked ('N').
constexpr std::string_view DemoRows[] = {
    "INSERT INTO IMPOSTONFE VALUES "
    "('01', 'ICMS', 'E'), ('02', 'ISS', 'M'), ('03', 'IPI', 'F'), ('04', 'IRPJ', ''), ('05', 'DIFAL', 'D')"
    " ON CONFLICT DO NOTHING",
    "INSERT INTO EMPRESA VALUES "
    "('01', 'Indústria de Móveis Catarinense Ltda'), "
    "('02', 'Comércio de Alimentos Vale do Itajaí SA'), "
    "('03', 'Transportes Serra Geral Ltda') ON CONFLICT DO NOTHING",
    "INSERT INTO INSCRESTAD VALUES "
    "('01', '251234567', '83012345000155', 'SC'), ('01', '252987654', '83012345000236', 'SC'), "
    "('02', '253456789', '79123456000110', 'SC'), ('03', '254567890', '81234567000190', 'SC'), "
    "('03', '9012345678', '81234567000271', 'PR') ON CONFLICT DO NOTHING",
    "INSERT INTO INSCRMUNICIP VALUES ('01', '45821'), ('02', '93310'), ('03', '10442') ON CONFLICT DO "
    "NOTHING",
    "INSERT INTO TIPODEMO VALUES "
    "('01', 'Balanço Patrimonial - Ativo'), ('02', 'Balanço Patrimonial - Passivo'), "
    "('03', 'Demonstração do Resultado'), ('04', 'Detalhamento das Despesas'), "
    "('05', 'Lucros ou Prejuízos Acumulados') ON CONFLICT DO NOTHING",
    "INSERT INTO LIVROMAG VALUES "
    "('0000000001', 'Registro de Entradas e Saídas 2009'), "
    "('0000000002', 'Registro de Apuração do ICMS 2009'), "
    "('0000000003', 'Registro de Inventário 2008') ON CONFLICT DO NOTHING",
    "INSERT INTO PARAMDIMESC VALUES "
    "('01', '251234567', '00001', '25', '1', '2', '1', '1', '3', '2', '1', '2', '2', '001') ON CONFLICT DO "
    "NOTHING",
    "INSERT INTO MAPAAPURACAO VALUES "
    "('01', '251234567', '200901', 'S'), ('01', '251234567', '200902', 'S'), "
    "('01', '251234567', '200903', 'S'), ('01', '251234567', '200904', 'N') ON CONFLICT DO NOTHING",
    "INSERT INTO DEMONSTRATIVO VALUES "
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
    "('01', '04', '200903', '4.2.01', 'Despesas financeiras', 980000) ON CONFLICT DO NOTHING",
};

struct DemoCfop {
    char tipo;
    std::string_view cfop;
    std::string_view descricao;
    std::int64_t contabil; // January value in centavos; later months grow by 5% each
};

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
    // Growth is linear on the January value, not compounded: 18250000 at offset 3 gives 18250000 *
    // 115 / 100 = 20987500. Multiplying before dividing keeps the integer arithmetic from losing
    // the percentage.
    const std::int64_t contabil = c.contabil * (100 + 5 * monthOffset) / 100;
    // The bonus shipment 5910 is treated like the use-and-consumption purchase 1556: no base and
    // no tax, with the whole value in the last field.
    if (c.cfop == "1556" || c.cfop == "5910") {
        return {contabil, 0, 0, 0, contabil};
    }
    // A leading 2 or 6 marks an interstate operation. In January 2101 bears 9120000 * 12 / 100 =
    // 1094400, and 1101 bears 18250000 * 17 / 100 = 3102500.
    const int aliquota = c.cfop.front() == '2' || c.cfop.front() == '6' ? 12 : 17;
    return {contabil, contabil, contabil * aliquota / 100, 0, 0};
}

// The company and registration are views, so their text must outlive the time the movement spends
// queued, up to the insert that writes it.
struct Movement {
    std::string_view empresa;
    std::string_view inscricao;
    std::string mes;
    char tipo = 'E';
    std::string cfop;
    std::string descricao;
    MovementValues values;
};

// Inserts movements a batch of rows to a statement, so that a large load makes one round trip to the
// database per batch rather than per row.
class MovementInserter {
  public:
    explicit MovementInserter(Database& db) : db_(db), batch_(db, insertSql(BatchRows)) {}

    void add(Movement movement) {
        pending_.push_back(std::move(movement));
        // The queue is emptied the moment it reaches 200, so it never holds more rows than the
        // prepared statement has places for.
        if (pending_.size() == BatchRows) {
            insert(batch_);
        }
    }

    // Inserts what is left of the last batch.
    void finish() {
        // The remainder needs a statement of its own size, and an empty queue needs none: VALUES
        // without rows is not valid SQL. The demo's 4 months of 8 rows never fill a batch, so all
        // 32 are written here.
        if (!pending_.empty()) {
            Statement rest(db_, insertSql(pending_.size()));
            insert(rest);
        }
    }

  private:
    static constexpr std::size_t BatchRows = 200;
    // Must equal both the column list and the question marks of a row in insertSql, because insert
    // advances its parameter index by it. A full batch binds 200 * 11 = 2200 values.
    static constexpr int Columns = 11;

    static std::string insertSql(std::size_t rows) {
        std::string sql =
            "INSERT INTO MOVCFOP (CDEMPRESA, CDINSCRICAO, NRANOMES, TPMOVIMENTO, CDCFOP, DSCFOP, "
            "VLCONTABIL, VLBASECALCULO, VLIMPOSTO, VLISENTAS, VLOUTRAS) VALUES ";
        for (std::size_t row = 0; row < rows; ++row) {
            sql += row == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        }
        return sql + " ON CONFLICT DO NOTHING";
    }

    void insert(Statement& stmt) {
        // The same prepared statement serves every full batch, so it is reset before new values
        // are bound.
        stmt.reset();
        int at = 1;
        for (const Movement& m : pending_) {
            const MovementValues& v = m.values;
            stmt.bind(at, m.empresa).bind(at + 1, m.inscricao).bind(at + 2, m.mes);
            // The view covers the one character inside the queued movement, which stays in place
            // until the queue is cleared after the run.
            stmt.bind(at + 3, std::string_view(&m.tipo, 1)).bind(at + 4, m.cfop).bind(at + 5, m.descricao);
            stmt.bind(at + 6, v.contabil).bind(at + 7, v.baseCalculo).bind(at + 8, v.imposto);
            stmt.bind(at + 9, v.isentas).bind(at + 10, v.outras);
            // Parameters count from 1 across the whole statement: the first row takes 1 to 11, the
            // second 12 to 22.
            at += Columns;
        }
        stmt.run();
        pending_.clear();
    }

    Database& db_;
    Statement batch_;
    std::vector<Movement> pending_;
};

void insertDemoMovements(Database& db) {
    MovementInserter inserter(db);
    const std::array<std::string_view, 4> meses{"200901", "200902", "200903", "200904"};
    for (std::size_t m = 0; m < meses.size(); ++m) {
        for (const DemoCfop& c : DemoCfops) {
            inserter.add({"01", "251234567", std::string(meses[m]), c.tipo, std::string(c.cfop),
                          std::string(c.descricao), demoValues(c, static_cast<int>(m))});
        }
    }
    inserter.finish();
}

// Text that brings a synthetic line to the asked width; ASCII, so bytes and characters agree.
std::string filler(std::size_t width) {
    static constexpr std::string_view Words = "Mercadoria sintetica para ensaio de carga ";
    std::string text;
    text.reserve(width);
    while (text.size() < width) {
        // substr stops at the end of the 42-character phrase, so a width of 100 is built as 42 +
        // 42 + 16. A width of 0 gives an empty text.
        text += Words.substr(0, width - text.size());
    }
    return text;
}

} // namespace

void loadDemoData(Database& db) {
    Transaction tx(db, Transaction::Kind::Write);
    for (const std::string_view sql : DemoRows) {
        db.exec(std::string(sql));
    }
    insertDemoMovements(db);
    tx.commit();
}

LargeDeclaration loadLargeDeclaration(Database& db, std::int64_t lines, int lineWidth) {
    if (lines < 2) {
        throw std::invalid_argument("uma declaração tem ao menos 2 linhas (cabeçalho e totais)");
    }
    // The sign is tested first, so a negative width never reaches the unsigned conversion, where
    // it would turn into a huge number.
    if (lineWidth < 1 || static_cast<std::size_t>(lineWidth) > MaxLineChars) {
        throw std::invalid_argument("a largura da linha deve ser de 1 a " + std::to_string(MaxLineChars));
    }
    // Declared before the inserter because queued movements hold views into its strings. The
    // literals '90' and '259000001' in the SQL below repeat its defaults and must change with
    // them.
    const LargeDeclaration large;
    Transaction tx(db, Transaction::Kind::Write);
    db.exec("INSERT INTO IMPOSTONFE VALUES ('01', 'ICMS', 'E') ON CONFLICT DO NOTHING");
    db.exec(
        "INSERT INTO EMPRESA VALUES ('90', 'Carga Pesada Comércio e Indústria Ltda') ON CONFLICT DO NOTHING");
    db.exec(
        "INSERT INTO INSCRESTAD VALUES ('90', '259000001', '90123456000199', 'SC') ON CONFLICT DO NOTHING");
    db.exec("INSERT INTO PARAMDIMESC VALUES "
            "('90', '259000001', '00002', '120', '1', '2', '1', '1', '3', '2', '1', '2', '2', '008') "
            "ON CONFLICT DO NOTHING");
    // Inserts skip rows whose key exists, so without this a rerun would keep old values, and a
    // smaller one would keep surplus lines.
    db.exec("DELETE FROM MOVCFOP WHERE CDEMPRESA = '90' AND CDINSCRICAO = '259000001'");

    // The movements are spread evenly over the year's months, entries and exits, in key order.
    Statement lock(db, "INSERT INTO MAPAAPURACAO VALUES ('90', '259000001', ?1, 'S') "
                       "ON CONFLICT (CDEMPRESA, CDINSCRICAO, NRANOMES) DO UPDATE SET STBLOQUEADO = 'S'");
    MovementInserter inserter(db);
    // The header and the totals take two of the lines; asking for exactly 2 therefore inserts no
    // movement.
    const std::int64_t movements = lines - 2;
    const std::int64_t groups = 2 * LargeDeclaration::Months;
    const auto width = static_cast<std::size_t>(lineWidth);
    std::string line;
    std::string descricao;
    for (std::int64_t group = 0; group < groups; ++group) {
        // Two groups share a month: 0 and 1 give 202001, 22 and 23 give 202012.
        const std::string mes = std::to_string(LargeDeclaration::Year * 100 + group / 2 + 1);
        const char tipo = group % 2 == 0 ? 'E' : 'S';
        // The month's map is locked once, with its entries group; one already present is set back
        // to locked.
        if (tipo == 'E') {
            lock.reset();
            lock.bind(1, mes);
            lock.run();
        }
        // Differences of running totals spread the rounding and add up to exactly the movements
        // asked for. With 998 movements in 24 groups, the first gets 41 - 0 = 41 and the second 83
        // - 41 = 42.
        const std::int64_t count = movements * (group + 1) / groups - movements * group / groups;
        for (std::int64_t number = 1; number <= count; ++number) {
            // Adding 10000000 and dropping the first digit pads the number to seven digits: entry
            // 42 becomes 10000042 and exit 42 becomes 50000042. Codes stay distinct and in rising
            // order up to 9999999 in a group.
            const std::string cfop = (tipo == 'E' ? "1" : "5") + std::to_string(10000000 + number).substr(1);
            // Varied but repeatable values from 100000 to 9999999; number 1 gives 107919, taxed
            // 18346 after truncation.
            const std::int64_t contabil = 100000 + (number * 7919) % 9900000;
            const MovementValues values{contabil, contabil, contabil * 17 / 100, 0, 0};
            // Formatted without a description just to measure it: a bare line of 80 characters and
            // a width of 120 leave 40 to fill. A line already wide enough gets an empty
            // description.
            formatMovementLine(line, tipo, mes, cfop, values, {});
            const std::size_t fill = line.size() < width ? width - line.size() : 0;
            // The filler depends on its length alone, so the previous text is reused while the
            // length is unchanged.
            if (descricao.size() != fill) {
                descricao = filler(fill);
            }
            inserter.add({large.empresa, large.inscricao, mes, tipo, cfop, descricao, values});
        }
    }
    inserter.finish();
    tx.commit();
    return large;
}

} // namespace dimesc::server
