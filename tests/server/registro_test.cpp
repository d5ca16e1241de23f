// GetRegistro: the build, the windows and continuation, the snapshot, the statuses and the write-back.

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "tests/server/server_fixture.h"
#include "tests/support/http_client.h"

namespace dimesc::server::testing {
namespace {

namespace registro = contract::registro;
using Strings = std::vector<std::string>;

// The 29 arguments as the export run sends them, for the demo company's first quarter of 2009.
struct Request {
    std::string imposto = "01";
    std::string empresa = "01";
    std::string inscricao = "251234567";
    data::Date inicial{2009, 1, 1};
    data::Date final{2009, 3, 31};
    std::string nomeArquivo = "DIME0309.TXT";
    std::string classe = "1";
    std::string numTrab = "25";
    // Empty starts a new run; a continuation from an earlier reply asks for more of that run.
    std::string continuacao;
    // Window bounds are line numbers counted from 1, both included. A start of 0 gives the same
    // first line as 1, so 0 to 50000 holds 50000 lines.
    double inicio = 0;
    double fim = 50000;
    std::string balanco = "N";
    // The codes of the four statements, in the order Ativo, Passivo, Dre, Despesas used in args().
    Strings demonstrativos{"", "", "", ""};
    data::Date contabil{2009, 4, 30};

    // Builds the list by the contract's index constants, so the order of the assignments does not
    // matter. The indexes start at 0 while the server's messages count from 1: NomeArquivo is
    // "argumento 13".
    std::vector<net::Arg> args() const {
        std::vector<data::Variant> v(contract::GetRegistroArgs);
        v[registro::Imposto] = imposto;
        v[registro::Empresa] = empresa;
        v[registro::Inscricao] = inscricao;
        v[registro::DataInicial] = inicial;
        v[registro::DataFinal] = final;
        v[registro::TipoDeclaracao] = "1";
        // The trailing blank is deliberate test data: it must come back unchanged as "|2 |" in the
        // header line.
        v[registro::TipoRegime] = "2 ";
        for (const int i : {registro::Consolidada, registro::Centralizada}) {
            v[static_cast<std::size_t>(i)] = "1";
        }
        v[registro::Movimento] = "3";
        v[registro::Tributario] = "2";
        v[registro::EscContabil] = "1";
        v[registro::NomeArquivo] = nomeArquivo;
        v[registro::Classe] = classe;
        v[registro::NumTrab] = numTrab;
        v[registro::IncFiscal] = "2";
        v[registro::GerInventario] = "2";
        v[registro::Constante] = "S";
        v[registro::Continuacao] = continuacao;
        v[registro::JanelaInicio] = inicio;
        v[registro::JanelaFim] = fim;
        v[registro::BalancoPat] = balanco;
        v[registro::Ativo] = demonstrativos[0];
        v[registro::Passivo] = demonstrativos[1];
        v[registro::Dre] = demonstrativos[2];
        v[registro::Despesas] = demonstrativos[3];
        v[registro::DataContabil] = contabil;
        v[registro::TpAtividade] = "001";
        v[registro::LivroMag] = "0000000001";
        return registroArguments(v);
    }
};

// The five values of a GetRegistro answer in the order they arrive. more is "S" while lines remain
// after the window and "N" otherwise.
struct Reply {
    std::string status;
    data::DataPacket packet;
    std::string directory;
    std::string more;
    std::string continuation;

    Strings lines() const { return column(packet, "DSREGARQMAG"); }
};

class RegistroTest : public ServerTest {
  protected:
    // Loads the benchmark company's declaration of that size, starts the server, and names the year.
    Request startWithLargeDeclaration(std::int64_t lines, int lineWidth) {
        {
            // The inner block closes this connection before the server starts on the same
            // database.
            Database db(dbPath);
            loadLargeDeclaration(db, lines, lineWidth);
        }
        startServer();
        Request request;
        // Company, registration and period must match the loaded rows; the other arguments keep
        // the demo defaults.
        request.empresa = "90";
        request.inscricao = "259000001";
        request.inicial = {2020, 1, 1};
        request.final = {2020, 12, 31};
        return request;
    }

    // Makes one call and unpacks its answer. The arguments sit in a local vector because the call
    // writes by-reference values back into it; a test that wants to see them passes written.
    Reply getRegistro(const Request& request, std::vector<net::Arg>* written = nullptr) {
        std::vector<net::Arg> args = request.args();
        const data::VariantArray values = call("GetRegistro", args).asArray();
        if (written != nullptr) {
            *written = args;
        }
        // ASSERT_EQ cannot be used in a function that returns a value, so at() below stops a
        // shorter answer by throwing.
        EXPECT_EQ(values.size(), 5u);
        return {values.at(0).asString(), values.at(1).asPacket(), values.at(2).asString(),
                values.at(3).asString(), values.at(4).asString()};
    }

    // Every line of a run, asking window by window as the export run does.
    Strings exportAll(Request request, const std::function<void()>& betweenPages = {}) {
        // The request is a copy, so the caller's windows and empty continuation stay as they were,
        // and calling again with the same request starts a new run.
        Reply reply = getRegistro(request);
        EXPECT_EQ(reply.status, "OK");
        Strings all = reply.lines();
        // Without the continuation each further window would start a run of its own instead of
        // reading on in this one.
        request.continuacao = reply.continuation;
        while (reply.more == "S") {
            // Runs before each page but the first: a run of three pages calls it twice.
            if (betweenPages) {
                betweenPages();
            }
            // The start must be taken from the old end before that end moves on: after 0 to 50000
            // the next window starts at 50001.
            request.inicio = request.fim + 1;
            request.fim += registro::WindowSize;
            reply = getRegistro(request);
            const Strings page = reply.lines();
            all.insert(all.end(), page.begin(), page.end());
        }
        return all;
    }

    // Uses a connection of its own, apart from the server's, so tests can change data before the
    // server starts or while a run is under way.
    void exec(const std::string& sql) {
        Database db(dbPath);
        db.exec(sql);
    }
};

TEST_P(RegistroTest, TheDemoDeclarationHasHeaderMovementsAndTotals) {
    startServer();
    const Reply reply = getRegistro({});
    EXPECT_EQ(reply.status, "OK");
    EXPECT_EQ(reply.more, "N");
    // A run that fits in one window gets a continuation too.
    EXPECT_FALSE(reply.continuation.empty());
    const Strings lines = reply.lines();
    // 26 lines are one header, 12 entry lines, 12 exit lines and one closing line. ASSERT stops
    // here because the checks below index into the list.
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines.front(),
              "00|01|01|251234567|01012009|31032009|1|2 |1|1|3|2|1|DIME0309.TXT|00001|25|2|2|S|N|||||"
              "30042009|001|0000000001");
    EXPECT_EQ(lines[1], "10|200901|1101|182500,00|182500,00|31025,00|0,00|0,00|Compra para industrialização");
    // Lines go month by month with entries before exits, so January's four entries fill indexes 1
    // to 4 and its first exit is at 5.
    EXPECT_EQ(lines[5],
              "20|200901|5101|314800,00|314800,00|53516,00|0,00|0,00|Venda de produção do estabelecimento");
    // The closing line repeats the total line count and gives count and sums for entries and for
    // exits; its last field counts the balance sheet lines, none here.
    EXPECT_EQ(lines.back(), "99|26|12|1010047,50|155282,40|12|1616107,50|253864,80|0");
    EXPECT_EQ(column(reply.packet, "NRORDREGARQ").front(), "1");
    EXPECT_EQ(column(reply.packet, "NRORDREGARQ").back(), "26");
    EXPECT_EQ(reply.packet.fields,
              (std::vector<data::FieldDef>{{"NRSEQARQMAG", data::FieldType::String, 10},
                                           {"NRORDREGARQ", data::FieldType::String, 10},
                                           {"DSREGARQMAG", data::FieldType::String, 4000}}));
}

TEST_P(RegistroTest, BalanceSheetLinesComeOnlyWithTheFlag) {
    startServer();
    Request request;
    // The codes are sent both times, so the difference in the line count comes from the flag
    // alone.
    request.demonstrativos = {"01", "02", "03", "04"};
    request.contabil = {2009, 3, 31};
    const Strings without = getRegistro(request).lines();
    EXPECT_EQ(without.size(), 26u);

    request.balanco = "S";
    const Strings with = getRegistro(request).lines();
    ASSERT_EQ(with.size(), 42u);
    // Header and 24 movement lines fill indexes 0 to 24, so the balance sheet starts at 25. Its 16
    // lines run to index 40 and the closing line moves to 41, for 42 in all.
    EXPECT_EQ(with[25], "30|01|200903|1.1.01|15234,50|Caixa e equivalentes de caixa");
    EXPECT_EQ(with[34], "32|03|200903|3.1.02|-166600,00|Deduções da receita");
    EXPECT_EQ(with[41].substr(0, 6), "99|42|");
    EXPECT_EQ(with[41].substr(with[41].size() - 3), "|16");
}

TEST_P(RegistroTest, ThreePagesOfOneRunShareItsContinuationAndNumber) {
    // The size counts header and closing line as well, as "99|100010|" on the last page shows. Ten
    // lines more than two full windows force a short third page.
    Request request = startWithLargeDeclaration(100010, 120);

    struct Page {
        double inicio, fim;
        std::size_t rows;
        std::string firstNumber, lastNumber, more;
    };
    const std::vector<Page> pages{{0, 50000, 50000, "1", "50000", "S"},
                                  {50001, 100000, 50000, "50001", "100000", "S"},
                                  {100001, 150000, 10, "100001", "100010", "N"}};
    std::string continuation;
    std::string sequence;
    for (const Page& page : pages) {
        SCOPED_TRACE(page.inicio);
        request.inicio = page.inicio;
        request.fim = page.fim;
        const Reply reply = getRegistro(request);
        // The first call goes out with an empty continuation; from then on each call sends the one
        // it returned.
        if (continuation.empty()) {
            continuation = reply.continuation;
            request.continuacao = continuation;
        }
        EXPECT_EQ(reply.status, "OK");
        EXPECT_EQ(reply.continuation, continuation);
        EXPECT_EQ(reply.more, page.more);
        ASSERT_EQ(reply.packet.rows.size(), page.rows);
        const Strings numbers = column(reply.packet, "NRORDREGARQ");
        EXPECT_EQ(numbers.front(), page.firstNumber);
        EXPECT_EQ(numbers.back(), page.lastNumber);
        const Strings sequences = column(reply.packet, "NRSEQARQMAG");
        // Taken from the first row of the first page, then required in each row of the three
        // pages.
        sequence = sequence.empty() ? sequences.front() : sequence;
        EXPECT_EQ(std::count(sequences.begin(), sequences.end(), sequence), static_cast<long>(page.rows));
        const Strings lines = reply.lines();
        // The middle page has neither header nor closing line, so each of its lines must have the
        // requested width of 120.
        if (page.inicio == 50001) {
            EXPECT_TRUE(std::all_of(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.size() == 120; }));
        }
        if (page.more == "N") {
            EXPECT_EQ(lines.back().substr(0, 10), "99|100010|");
        }
    }
}

TEST_P(RegistroTest, WindowsOfAnySizeCutTheSameDeclaration) {
    startServer();
    // The uncut declaration is the yardstick: each window below must equal a slice of it.
    const Strings whole = getRegistro({}).lines();
    Request request;
    request.fim = 10;
    const Reply first = getRegistro(request);
    EXPECT_EQ(first.lines(), Strings(whole.begin(), whole.begin() + 10));
    EXPECT_EQ(first.more, "S");

    request.continuacao = first.continuation;
    struct Case {
        double inicio, fim;
        std::size_t from, to;
        std::string more;
    };
    // more depends on where the window ends: 25 of 26 gives "S", 26 gives "N". A window past the
    // end is empty with "N", while the reversed 5 to 4 is empty with "S" because lines after 4
    // remain. The last two cases go back, so windows need not be asked in order.
    const std::vector<Case> cases{{11, 25, 10, 25, "S"},    {11, 26, 10, 26, "N"}, {26, 26, 25, 26, "N"},
                                  {27, 50000, 26, 26, "N"}, {0, 1, 0, 1, "S"},     {5, 4, 4, 4, "S"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inicio) + ".." + std::to_string(c.fim));
        request.inicio = c.inicio;
        request.fim = c.fim;
        const Reply reply = getRegistro(request);
        EXPECT_EQ(reply.lines(), Strings(whole.begin() + static_cast<long>(c.from),
                                         whole.begin() + static_cast<long>(c.to)));
        EXPECT_EQ(reply.more, c.more);
    }
}

TEST_P(RegistroTest, EveryPageOfARunComesFromTheSnapshotOfItsFirstCall) {
    Request request = startWithLargeDeclaration(120000, 60);
    // This run is finished before the data changes and gives the expected lines for the run below,
    // which reads the same data under a new continuation.
    const Strings before = exportAll(request);

    int changes = 0;
    const Strings during = exportAll(request, [&] {
        ++changes;
        // Changes the amounts of lines on pages not yet fetched too, so a page read from live data
        // would differ.
        exec("UPDATE MOVCFOP SET VLCONTABIL = VLCONTABIL + 1 WHERE CDEMPRESA = '90'");
        // The counter gives each new row its own code, '61' then '62', so the second insert does
        // not repeat the first.
        exec("INSERT INTO MOVCFOP (CDEMPRESA, CDINSCRICAO, NRANOMES, TPMOVIMENTO, CDCFOP) VALUES "
             "('90', '259000001', '202001', 'S', '6" +
             std::to_string(changes) + "')");
    });
    // 120000 lines take three pages, with two gaps between them. Were this 0, the comparison below
    // would prove nothing.
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(during.size(), 120000u);
    EXPECT_TRUE(during == before);

    // A new run must see the changes: two inserted rows make 120002 lines, and the raised amount
    // alters the first movement line.
    const Strings after = exportAll(request);
    EXPECT_EQ(after.size(), 120002u);
    EXPECT_NE(after[1], before[1]);
}

TEST_P(RegistroTest, AMonthWithoutALockedMapAnswersMpBloq) {
    startServer();
    struct Case {
        data::Date inicial, final;
        std::string status;
    };
    // Each month of the period needs a locked map, and a single month without one is enough for
    // the refusal, whether it comes last (April) or first (December).
    const std::vector<Case> cases{{{2009, 1, 1}, {2009, 3, 31}, "OK"},
                                  {{2009, 3, 1}, {2009, 4, 30}, "MP_BLOQ"},  // April's map is open
                                  {{2008, 12, 1}, {2009, 1, 31}, "MP_BLOQ"}, // December has no map
                                  {{2009, 2, 1}, {2009, 2, 28}, "OK"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inicial.iso());
        Request request;
        request.inicial = c.inicial;
        request.final = c.final;
        const Reply reply = getRegistro(request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status != "OK") {
            // A refused period gives no lines and nothing more to fetch, but the output directory
            // is still named.
            EXPECT_TRUE(reply.packet.rows.empty());
            EXPECT_EQ(reply.more, "N");
            EXPECT_EQ(reply.directory, std::filesystem::path(outputDir).string() + "/");
        }
    }
}

TEST_P(RegistroTest, WithoutAUsableOutputDirectoryTheStatusIsParam) {
    std::filesystem::create_directories(dir / "file-parent");
    const std::string aFile = (dir / "file-parent" / "plain.txt").string();
    std::ofstream(aFile) << "x";
    struct Case {
        std::string configured;
        std::string status;
        std::string directory;
    };
    // A missing path and a plain file are both named in the reply with a slash added, though
    // neither is usable. An empty setting stays empty rather than becoming "/", and a slash
    // already there is not doubled.
    const std::vector<Case> cases{
        {"", "PARAM", ""},
        {(dir / "missing").string(), "PARAM", (dir / "missing").string() + "/"},
        {aFile, "PARAM", aFile + "/"},
        {outputDir, "OK", outputDir + "/"},
        {outputDir + "/", "OK", outputDir + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        // The clients are dropped before the server they are connected to, and the old server
        // before the next one starts with another directory.
        connections.clear();
        server.reset();
        startServer(c.configured);
        const Reply reply = getRegistro({});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.directory, c.directory);
    }
}

TEST_P(RegistroTest, ARelativeOutputDirectoryIsNamedAbsolutely) {
    // The reply must name the path from the working directory, with the "/." gone. The status is
    // PARAM because no such directory is there.
    startServer("out-relative/.");
    const Reply reply = getRegistro({});
    EXPECT_EQ(reply.directory, (std::filesystem::current_path() / "out-relative").string() + "/");
    EXPECT_EQ(reply.status, "PARAM");
}

TEST_P(RegistroTest, ByReferenceValuesComeBackWithTheDueClassFilled) {
    startServer();
    struct Case {
        std::string classe, written;
    };
    // A class of digits is trimmed and filled with zeros to five places: " 42 " becomes "00042".
    // Six digits are not cut, and "1A" and the empty text come back as sent.
    const std::vector<Case> cases{{"1", "00001"},    {"123", "00123"},     {"12345", "12345"},
                                  {" 42 ", "00042"}, {"123456", "123456"}, {"1A", "1A"},
                                  {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classe);
        Request request;
        request.classe = c.classe;
        // The leading zero shows that this value travels as text; as a number it would come back
        // as 7.
        request.numTrab = "07";
        request.fim = 20;
        std::vector<net::Arg> written;
        const Reply reply = getRegistro(request, &written);
        EXPECT_EQ(written[registro::Classe].value.asString(), c.written);
        EXPECT_EQ(written[registro::NumTrab].value, data::Variant("07"));
        // The new continuation is in the answer's fifth value only; the argument comes back empty,
        // as it was sent.
        EXPECT_EQ(written[registro::Continuacao].value, data::Variant(""));
        EXPECT_EQ(written[registro::JanelaInicio].value, data::Variant(0.0));
        EXPECT_EQ(written[registro::JanelaFim].value, data::Variant(20.0));
        EXPECT_EQ(written[registro::BalancoPat].value, data::Variant("N"));
        // The header line must carry the filled class, not the one sent. For an empty class the
        // text looked for is "||07|".
        EXPECT_EQ(reply.lines().front().find("|" + c.written + "|07|") != std::string::npos, true);
    }
}

TEST_P(RegistroTest, BadCallsAreRefusedWithTheirReason) {
    startServer();
    Request unknown;
    unknown.continuacao = "1-00000000000000000000000000000000";
    Request pipe;
    // "|" separates the fields of a line, so inside a text it would shift the fields that follow.
    pipe.nomeArquivo = "A|B.TXT";
    Request lineBreak;
    // A line break inside a value would split one line of the declaration into two.
    lineBreak.numTrab = "2\r\n5";
    Request reversed;
    reversed.inicial = {2009, 3, 1};
    reversed.final = {2009, 1, 31};
    Request fraction;
    fraction.fim = 10.5;
    struct Case {
        const char* name;
        std::vector<net::Arg> args;
        int code;
        std::string text;
    };
    // Request holds real dates, so the wrong type has to be put into the finished list.
    std::vector<net::Arg> dateAsText = Request{}.args();
    dateAsText[registro::DataInicial].value = "2009-01-01";
    // Arguments that are wrong in themselves give InvalidParams. The unknown continuation is valid
    // text that matches no declaration, so it gives ApplicationFailure.
    const std::vector<Case> cases{
        {"unknown continuation", unknown.args(), net::rpc_code::ApplicationFailure,
         "A continuação '1-00000000000000000000000000000000' não corresponde a nenhuma declaração"},
        {"separator in a text", pipe.args(), net::rpc_code::InvalidParams,
         "o argumento 13 (nome do arquivo) contém"},
        {"line break in a text", lineBreak.args(), net::rpc_code::InvalidParams, "o argumento 15"},
        {"final before initial", reversed.args(), net::rpc_code::InvalidParams,
         "o argumento 5 (data final) (2009-01-31) é anterior à data inicial (2009-03-01)"},
        {"fractional window", fraction.args(), net::rpc_code::InvalidParams,
         "o argumento 21 (fim da janela) deve ser um número inteiro não negativo"},
        {"date as text", dateAsText, net::rpc_code::InvalidParams,
         "GetRegistro: o argumento 4 (data inicial) deve ser uma data, mas veio texto."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const and the call may write into its arguments, so it gets a copy.
        std::vector<net::Arg> args = c.args;
        const net::ERemoteError error = errorOf([&] { call("GetRegistro", args); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
}

TEST_P(RegistroTest, ALineLongerThanItsFieldFailsTheRun) {
    exec("UPDATE MOVCFOP SET DSCFOP = '" + std::string(3990, 'x') +
         "' WHERE NRANOMES = '200902' AND CDCFOP = '1102'");
    startServer();
    // One line over the limit fails the whole run; it is neither cut nor left out.
    const net::ERemoteError error = errorOf([&] { getRegistro({}); });
    EXPECT_EQ(error.code(), net::rpc_code::ApplicationFailure);
    EXPECT_NE(
        std::string(error.what()).find("A linha 11 da declaração tem 4041 caracteres; o limite é 4000."),
        std::string::npos)
        << error.what();
}

// PostgreSQL refuses to store text that is not UTF-8, so only a SQLite file can hold such a line.
class SqliteRegistroTest : public RegistroTest {};

TEST_P(SqliteRegistroTest, ALineThatIsNotUtf8FailsTheRunAndTheServerGoesOn) {
    // The cast takes the bytes as text without checking them, so the bad text is stored and found
    // when the declaration is built.
    exec("UPDATE MOVCFOP SET DSCFOP = CAST(X'436F6D707261C3' AS TEXT) WHERE NRANOMES = '200902' AND "
         "CDCFOP = '1102'");
    startServer();
    const net::ERemoteError error = errorOf([&] { getRegistro({}); });
    EXPECT_EQ(error.code(), net::rpc_code::ApplicationFailure);
    // MatchesRegex must match the whole message; the line number is left open.
    EXPECT_THAT(error.what(),
                ::testing::MatchesRegex("A linha [0-9]+ da declaração não é um texto UTF-8 válido\\."));
    // Once the row is mended the same server must answer again, so the failed run may leave
    // nothing behind that blocks the next.
    exec("UPDATE MOVCFOP SET DSCFOP = 'Compra' WHERE NRANOMES = '200902' AND CDCFOP = '1102'");
    EXPECT_NO_THROW(getRegistro({}));
}

TEST_P(RegistroTest, OnlyTheLatestRunsStayStaged) {
    // Two runs may stay staged. The hour far outlasts the test, so it is the count that pushes a
    // run out.
    startServer(outputDir, StagingLimits{2, std::chrono::hours(1)});
    Request request;
    request.fim = 5;
    Strings continuations;
    // The request's continuation stays empty here, so each pass starts a new run.
    for (int run = 0; run < 3; ++run) {
        continuations.push_back(getRegistro(request).continuation);
    }
    EXPECT_EQ(std::set<std::string>(continuations.begin(), continuations.end()).size(), 3u);
    request.inicio = 6;
    request.fim = 10;
    // The two newest runs must still give their second window; the oldest, at index 0, was pushed
    // out by the third and is refused below.
    for (std::size_t run = 1; run < 3; ++run) {
        request.continuacao = continuations[run];
        EXPECT_EQ(getRegistro(request).status, "OK");
    }
    request.continuacao = continuations[0];
    EXPECT_EQ(errorOf([&] { getRegistro(request); }).code(), net::rpc_code::ApplicationFailure);
}

// A GetRegistro reply with its continuation's random part replaced by "TOKEN".
std::string withoutRandomToken(std::string body) {
    const net::Response response = net::decodeResponse(body);
    // Errors and answers of other shapes have no continuation and are compared as they are.
    if (response.isError || !response.value.isArray() || response.value.asArray().size() != 5) {
        return body;
    }
    const std::string continuation = response.value.asArray()[4].asString();
    const auto dash = continuation.find('-');
    // The text is replaced in the raw body instead of encoding the answer anew, so the other bytes
    // stay just as the server sent them.
    const auto at = body.find("\"" + continuation + "\"");
    if (dash != std::string::npos && at != std::string::npos) {
        // Skips the opening quote and keeps the part up to the dash: "7-ab12" becomes "7-TOKEN".
        // The number before the dash must therefore agree on both engines.
        body.replace(at + 1, continuation.size(), continuation.substr(0, dash + 1) + "TOKEN");
    }
    return body;
}

// The same calls on the same data get the same bytes back from either engine, the random part of a
// continuation aside.
TEST(SameRepliesTest, EveryMethodAnswersTheSameBytesOnBothEngines) {
    // These must be the values stored in the demo record, since a change is accepted only while
    // the record still matches the old row sent with it.
    const data::Row loaded{"01", "251234567", "00001", "25", "1", "2", "1",
                           "1",  "3",         "2",     "1",  "2", "2", "001"};
    data::Row changed = loaded;
    changed[2] = "00042";
    std::vector<data::FieldDef> fields;
    for (const contract::param::Field& field : contract::param::Record) {
        fields.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    const data::DeltaPacket delta{fields, {{data::ChangeOp::Modify, loaded, changed}}};
    Request balance;
    balance.balanco = "S";
    balance.demonstrativos = {"01", "02", "03", "04"};
    balance.contabil = {2009, 3, 31};
    Request locked;
    locked.final = {2009, 4, 30};
    Request window;
    window.inicio = 3;
    window.fim = 7;
    // The order matters, as the calls share one database: the first SetParam changes the class to
    // 00042, so the second, still sending 00001 as the old value, is refused, and the GetParam
    // after it reads the changed record.
    const std::vector<std::pair<std::string, std::vector<net::Arg>>> calls{
        {"GetTipoDemo", {net::Arg::val(""), net::Arg::val("T")}},
        {"GetTipoDemo", {net::Arg::val("03"), net::Arg::val("N")}},
        {"GetLivroMag", {}},
        {"GetVfLivroMag", {net::Arg::val("0000000002")}},
        {"GetParam", {net::Arg::val("01"), net::Arg::val("251234567")}},
        {"SetParam", {net::Arg::val(delta)}},
        {"SetParam", {net::Arg::val(delta)}}, // refused: the record changed since
        {"GetParam", {net::Arg::val("01"), net::Arg::val("251234567")}},
        {"GetRegistro", Request().args()},
        {"GetRegistro", balance.args()},
        {"GetRegistro", locked.args()},
        {"GetRegistro", window.args()},
    };
    std::vector<std::vector<std::string>> replies;
    const TempDir outputDir; // named in the replies
    for (const Engine engine : {Engine::Sqlite, Engine::Postgres}) {
        const TempDir dir;
        // Each engine starts from a new database with the same demo data, so the SetParam made on
        // one does not reach the other.
        const EngineDatabase database(engine, dir);
        {
            Database db(database.path(), Database::Mode::Create);
            createSchema(db);
            loadDemoData(db);
        }
        ReferenceServer server(defaultConfig(database.path(), outputDir.path().string()));
        const int port = server.start("127.0.0.1", 0);
        std::vector<std::string>& bodies = replies.emplace_back();
        // Request ids start again for each engine; otherwise the ids in the replies would differ.
        int id = 0;
        for (const auto& [method, args] : calls) {
            // Posts over plain HTTP to get the reply's bytes, which a decoded answer would no
            // longer show.
            const auto reply = dimesc::testing::httpPost(port, "/rpc/" + std::string(contract::ServerObject),
                                                         net::encodeRequest({++id, method, args}));
            ASSERT_TRUE(reply) << method;
            bodies.push_back(withoutRandomToken(reply.body));
        }
    }
    ASSERT_EQ(replies.size(), 2u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(replies[0][i], replies[1][i]) << calls[i].first << " (call " << i + 1 << ")";
    }
    // Equal replies could both be wrong, so the refusal is checked by its text. Index 6 is the
    // second SetParam, and the loop above already ties the PostgreSQL reply to this one.
    EXPECT_NE(replies[0][6].find("alterado por outro"), std::string::npos) << replies[0][6];
}

// A suite of its own, so that its test runs on PostgreSQL alone, where the pool size matters.
class PgRegistroTest : public RegistroTest {};

// The smallest pool: the credential check keeps one connection, a run takes the rest for its
// snapshot and its writer, and no call holds one while it waits for a run's connections or its
// window; so runs started at once each get their turn, and each run's audit finds a connection.
TEST_P(PgRegistroTest, RunsStartedAtOnceCompleteWithTheSmallestPool) {
    // The setting must be made before startServer(), which starts the server with this
    // configuration.
    config.storage.postgresPoolSize = 4;
    startServer();
    constexpr int Clients = 3;
    std::vector<net::TNetConnection*> clients;
    for (int c = 0; c < Clients; ++c) {
        // The connections are opened before any thread starts, one for each, so the threads only
        // make their call.
        clients.push_back(&connect());
    }
    // Sized in advance, so each thread writes to its own element without a lock and the vector
    // never moves under them.
    std::vector<std::string> outcomes(Clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        // The index is copied because the loop goes on changing it; the shared vectors are
        // captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, c] {
            try {
                std::vector<net::Arg> args = Request{}.args();
                const data::VariantArray values =
                    clients[static_cast<std::size_t>(c)]->AppServer().call("GetRegistro", args).asArray();
                outcomes[static_cast<std::size_t>(c)] =
                    values.at(0).asString() + " " + std::to_string(values.at(1).asPacket().rows.size());
            } catch (const std::exception& e) {
                // An exception leaving a thread would end the whole program. Kept as text, it
                // shows up in the comparison as that client's outcome.
                outcomes[static_cast<std::size_t>(c)] = e.what();
            }
        });
    }
    // Joining first makes the outcomes complete and readable here without a lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(outcomes, std::vector<std::string>(Clients, "OK 26"));
}

// A TEST_P runs only for the suite it names, so the tests of RegistroTest run once on each engine
// and are not repeated by the two derived suites below.
INSTANTIATE_TEST_SUITE_P(Engines, RegistroTest, allEngines(), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, PgRegistroTest, ::testing::Values(Engine::Postgres), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, SqliteRegistroTest, ::testing::Values(Engine::Sqlite), engineName);

} // namespace
} // namespace dimesc::server::testing
