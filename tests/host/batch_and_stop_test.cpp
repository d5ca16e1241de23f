// dimesc-host export-batch over a real list file, and an export stopped by a signal or left behind by a
// killed one: the real host and server, real files in a fresh folder.

#include <fcntl.h>
#include <sys/file.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "host/core/host_errors.h"
#include "host/driver/csv_table.h"
#include "host_fixture.h"

namespace dimesc::testing {
namespace {

// Checks the batch export at two levels: CSV parsing by direct calls to host::parseCsv, and whole
// runs of dimesc-host as a child process on real files. The parser tests compare rows and their
// starting lines, or the exact refusal. The run tests write a list, start the host, and compare
// its exit status, its output and the files it leaves. The last two tests look for temporary
// files, which hiddenFiles() finds by their leading dot, after abandoned runs and after a signal.
struct CsvCase {
    const char* name;
    std::string text;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines; // where each row starts
};

TEST(CsvTable, ReadsWhatRfc4180Allows) {
    const CsvCase cases[] = {
        {"plain with LF", "a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}, {2}},
        {"CR LF and no final break", "a,b\r\n1,2\r\n3,", {"a", "b"}, {{"1", "2"}, {"3", ""}}, {2, 3}},
        {"quotes, commas and doubled quotes",
         "a,b\n\"x,y\",\"diz \"\"oi\"\"\"\n",
         {"a", "b"},
         {{"x,y", "diz \"oi\""}},
         {2}},
        {"a line break inside quotes",
         "a,b\n\"um\r\ndois\",3\n4,5\n",
         {"a", "b"},
         {{"um\r\ndois", "3"}, {"4", "5"}},
         {2, 4}},
        {"byte-order mark and blank lines",
         "\xEF\xBB\xBF"
         "a\n\n1\n\r\n2\n",
         {"a"},
         {{"1"}, {"2"}},
         {3, 5}},
        {"empty quoted field", "a,b\n\"\",x\n", {"a", "b"}, {{"", "x"}}, {2}},
        {"semicolons, as a Brazilian spreadsheet saves",
         "a;b\r\n1,5;\"x;y\"\r\n",
         {"a", "b"},
         {{"1,5", "x;y"}},
         {2}},
        {"the header's first separator outside quotes decides",
         "\"a,1\";b\n1;2\n",
         {"a,1", "b"},
         {{"1", "2"}},
         {2}},
        {"Windows-1252 when not valid UTF-8",
         "nome;valor\n\"Jos\xE9\";\x80 5\n",
         {"nome", "valor"},
         {{"José", "€ 5"}},
         {2}},
        {"UTF-8 with a mark and accents", "\xEF\xBB\xBFnome\nJosé\n", {"nome"}, {{"José"}}, {2}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const host::CsvTable table = host::parseCsv(c.text);
        EXPECT_EQ(table.header, c.header);
        // The loop below indexes table.rows by the expected count, so a shorter table must end the
        // test here.
        ASSERT_EQ(table.rows.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(table.rows[i].fields, c.rows[i]);
            EXPECT_EQ(table.rows[i].line, c.lines[i]);
        }
    }
}

TEST(CsvTable, RefusesWhatItCannotReadNamingTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\n\"open\n\n", "linha 2 do arquivo: aspas abertas que não se fecham."},
        {"a\nx\"y\n", "linha 2 do arquivo: aspas no meio de um campo sem aspas (um campo com aspas começa e "
                      "termina com elas)."},
        {"a,b\n1,\"2\"3\n", "linha 2 do arquivo: texto depois das aspas que fecham um campo (aspas dentro do "
                            "campo são escritas \"\")."},
        {"", "o arquivo está vazio; a primeira linha é o cabeçalho com os nomes das colunas."},
        {"a\nb\n\x81\n", "linha 3 do arquivo: o byte 0x81 não é texto UTF-8 nem Windows-1252; salve a "
                         "lista de novo como CSV UTF-8."},
        {"\xEF\xBB\xBF"
         "a\nJosé\nJos\xE9\n",
         "linha 3 do arquivo: o byte 0xE9 não é UTF-8 válido, e o arquivo começa com a marca de UTF-8; salve "
         "a "
         "lista de novo como CSV UTF-8."},
    };
    for (const auto& [text, message] : cases) {
        try {
            host::parseCsv(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const host::UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

class HostBatch : public HostExport {
  protected:
    // Writes the list in binary, so CR LF and bytes that are not UTF-8 stay as given. The stream
    // is a temporary, closed at the end of its statement, so the file is complete before the child
    // starts. The child runs in `dir`, where the bare name list.csv finds it.
    RunResult batch(const std::string& list) {
        std::ofstream(dir / "list.csv", std::ios::binary) << list;
        return runChild({hostBin, "--config", configFile.string(), "export-batch", "list.csv"}, dir.path());
    }
    std::string path(const char* name) const { return (outputDir / name).string(); }
};

TEST_F(HostBatch, ExportsEveryRowAndReportsEachOneThoughSomeFail) {
    // Only row 4 sets param.STTIPOREGIME, to 7. Row 5 has the same company and registration with
    // that cell empty, and the 7 must still be stored at the end: an empty cell does not clear a
    // saved value.
    const RunResult run =
        batch("tax,company,registration,from,to,book,balance-sheet,asset,liabilities,result,expenses,"
              "accounting-month,"
              "file,today,param.STTIPOREGIME\r\n"
              "01,01,251234567,01/2009,03/2009,1,,,,,,,A.TXT,2009-04-15,\r\n"
              "01,09,251234567,01/2009,03/2009,,,,,,,,B.TXT,2009-04-15,\r\n"
              "01,01,251234567,04/2009,04/2009,,,,,,,,C.TXT,2009-05-15,\r\n"
              "01,01,\"251234567\",01/2009,03/2009,,S,01,02,03,04,03/2009,D.TXT,2009-04-15,7\r\n"
              "01,01,251234567,02/2009,02/2009,,,,,,,,E.TXT,2009-04-15,\r\n");

    // One failed row is enough for status 1, though rows 1, 4 and 5 exported. A summary line holds
    // the row number, company, registration, ok or erro, and the path or message, separated by
    // tabs.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "1\t01\t251234567\tok\t" + path("A.TXT") +
                           "\n"
                           "2\t09\t251234567\terro\tEmpresa não cadastrada.  \n"
                           "3\t01\t251234567\terro\tPara geração da declaração acessória o mapa deve estar "
                           "bloqueado.\n"
                           "4\t01\t251234567\tok\t" +
                           path("D.TXT") + "\n5\t01\t251234567\tok\t" + path("E.TXT") + "\n");
    // Standard error is no terminal here: one plain line per row.
    EXPECT_EQ(run.errLines,
              (std::vector<std::string>{"linha 1 de 5, empresa 01: ok", "linha 2 de 5, empresa 09: erro",
                                        "linha 3 de 5, empresa 01: erro", "linha 4 de 5, empresa 01: ok",
                                        "linha 5 de 5, empresa 01: ok"}));
    const std::vector<std::string> files = outputFiles();
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
              (std::set<std::string>{"A.TXT", "D.TXT", "E.TXT"}));
    // The row's param.STTIPOREGIME went to the parameters screen and was saved.
    EXPECT_EQ(storedParams("01", "251234567"), "00001|25|1|7|1|1|3|2|1|2|2|001");
}

TEST_F(HostBatch, BadValuesNameTheirRowAndColumnAndTheOtherRowsRun) {
    // With no stored parameters for this registration, row 3 has to fail asking for
    // param.STCLASSE; the other rows use another registration and keep theirs.
    deleteParams("01", "252987654");
    const RunResult run = batch("company,tax,registration,from,to,file,balance-sheet\n"
                                "01,01,251234567,1/2009,03/2009,A.TXT,\n"
                                "01,01,251234567,01/2009,03/2009,B.TXT,X\n"
                                "01,01,252987654,01/2009,03/2009,C.TXT,\n"
                                "01,01,251234567,01/2009\n"
                                "01,01,251234567,01/2009,03/2009,E.TXT,\n");

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        linesOf(run.out),
        (std::vector<std::string>{
            "1\t01\t251234567\terro\tlinha 1 da lista, coluna from: o mês inicial é escrito MM/AAAA, por "
            "exemplo 01/2009 (recebido '1/2009').",
            "2\t01\t251234567\terro\tlinha 2 da lista, coluna balance-sheet: escreva S para marcar o balanço "
            "patrimonial, ou deixe a célula vazia (recebido 'X').",
            "3\t01\t252987654\terro\tClasse de Vencimento deve ser informado. Informe-o na coluna "
            "param.STCLASSE (valores: dimesc-host export --list-params).",
            "4\t01\t251234567\terro\tlinha 4 da lista: tem 4 colunas; o cabeçalho tem 7.",
            "5\t01\t251234567\tok\t" + path("E.TXT")}));
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"E.TXT"});
}

// A field the screen keeps disabled is refused in the list's words: its column, and the cell to leave
// empty or to fill.
TEST_F(HostBatch, DisabledFieldsNameTheirColumns) {
    // Each row breaks a different dependency between fields: tax 03 takes no registration,
    // liabilities needs balance-sheet, and registration needs a tax first. No row succeeds, yet
    // the status is 1 and not 64, since the list itself could be read and followed.
    const RunResult run = batch("tax,company,registration,from,to,liabilities,file\n"
                                "03,01,251234567,01/2009,03/2009,,A.TXT\n"
                                "01,01,251234567,01/2009,03/2009,02,B.TXT\n"
                                ",01,251234567,01/2009,03/2009,,C.TXT\n");

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  "1\t01\t251234567\terro\ta coluna registration: este imposto não pede inscrição; deixe "
                  "vazia a coluna registration.",
                  "2\t01\t251234567\terro\ta coluna liabilities: este campo só é preenchido com a coluna "
                  "balance-sheet em S; escreva S nela ou deixe vazia a coluna liabilities.",
                  "3\t01\t251234567\terro\tfalta o código do imposto: a coluna registration só pode ser "
                  "preenchido depois dele; informe a coluna tax."}));
    EXPECT_TRUE(outputFiles().empty());
}

TEST_F(HostBatch, AListThatCannotBeFollowedIsAUsageError) {
    const std::pair<std::string, std::string> cases[] = {
        {"tax,compny\n01,01\n",
         "dimesc-host: list.csv: coluna desconhecida 'compny'; as colunas são tax, company, registration, "
         "from, "
         "to, book, asset, liabilities, result, expenses, accounting-month, file, balance-sheet, today e "
         "param.CAMPO."},
        {"tax,param.STREGIME\n01,1\n", "dimesc-host: list.csv: coluna desconhecida 'param.STREGIME': "
                                       "STREGIME não é um campo de parâmetro; os "
                                       "campos e valores: dimesc-host export --list-params."},
        {"tax,tax\n01,01\n", "dimesc-host: list.csv: a coluna 'tax' aparece duas vezes no cabeçalho."},
        {"tax,company\n01,\"01\n",
         "dimesc-host: list.csv: linha 2 do arquivo: aspas abertas que não se fecham."},
    };
    for (const auto& [list, line] : cases) {
        const RunResult run = batch(list);
        EXPECT_EQ(run.status, 64) << list;
        EXPECT_EQ(run.errLines, std::vector<std::string>{line});
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(outputFiles().empty());
}

// A cell or a column's name with a terminal's escape sequence reaches standard error and the summary
// escaped, not as a command to the terminal.
TEST_F(HostBatch, ControlCharactersOfTheListAreShownEscaped) {
    const RunResult refused = batch("tax,co\x1B]0;x\x07\n01,01\n");
    EXPECT_EQ(refused.status, 64);
    ASSERT_EQ(refused.errLines.size(), 1u);
    EXPECT_THAT(refused.errLines[0],
                ::testing::StartsWith("dimesc-host: list.csv: coluna desconhecida 'co\\x1B]0;x\\x07'; "));

    const RunResult run = batch("tax,company,file\n01,\"0\x1B[2J\t1\",A.TXT\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines, std::vector<std::string>{"linha 1 de 1, empresa 0\\x1B[2J\\x091: erro"});
    // Tabs separate the summary's fields, so the tab inside the cell appears as a space here,
    // where standard error shows \x09; left as it was, it would split the company into two fields.
    // The registration is empty because the list has no such column.
    EXPECT_EQ(run.out, "1\t0\\x1B[2J 1\t\terro\tlinha 1 da lista, coluna company: o código da empresa tem "
                       "até 2 dígitos, só algarismos (recebido '0\\x1B[2J 1').\n");
}

// A list saved by a spreadsheet in a Brazilian locale, given on standard input: semicolons and
// Windows-1252 text.
TEST_F(HostBatch, ReadsASemicolonWindows1252ListFromStandardInput) {
    // 0xC7 is Ç in Windows-1252; followed by a dot it is not valid UTF-8, which makes the parser
    // read the list as Windows-1252.
    std::ofstream(dir / "planilha.csv", std::ios::binary)
        << "tax;company;registration;from;to;file;today\r\n"
           "01;01;251234567;01/2009;03/2009;A.TXT;2009-04-15\r\n"
           "01;01;251234567;01/2009;03/2009;\xC7.TXT;2009-04-15\r\n";
    // The argument `-` stands for standard input, which the shell opens from planilha.csv in
    // `dir`. The host and configuration paths arrive as $0 and $1, quoted so that spaces do not
    // split them, and exec puts the host in the shell's place.
    const RunResult run =
        runChild({"/bin/sh", "-c", "exec \"$0\" --config \"$1\" export-batch - < planilha.csv", hostBin,
                  configFile.string()},
                 dir.path());

    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out << run.errLines.size();
    EXPECT_EQ(lines[0], "1\t01\t251234567\tok\t" + path("A.TXT"));
    // The second row's file name reached the screen decoded: whatever the screen says of it, it says it
    // of "Ç.TXT".
    EXPECT_THAT(lines[1], ::testing::HasSubstr("Ç.TXT"));
}

// Names of files in the output folder that are not declarations: what a run left behind.
std::vector<std::string> hiddenFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // directory_iterator leaves out "." and "..", so a leading dot here means a real entry.
        // The order of entries is unspecified, so callers should not rely on it.
        if (entry.path().filename().string().front() == '.') {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST_F(HostExport, AnExportSweepsAbandonedTemporaryFilesAndNothingElse) {
    // A declaration whose name has the shape temporary names had with a shorter suffix: a declaration
    // like any other, never swept.
    const RunResult named = host(DemoSelection + std::vector<std::string>{"--file", ".A.abcdefgh.tmp"});
    ASSERT_EQ(named.status, 0) << ::testing::PrintToString(named.errLines);
    // The stream is closed at once and takes no lock, so these files look like those of a process
    // that is gone.
    const auto touch = [&](const std::string& name) { std::ofstream(outputDir / name) << "partial"; };
    touch(".A.TXT.abcd1234efgh5678.tmp");     // a killed run's: nobody holds its lock
    touch(".OUTRO.TXT.zz99yy88xx77ww66.tmp"); // another file's, abandoned too
    touch(".A.TXT.ABCD1234EFGH5678.tmp");     // not of our naming: capitals
    touch(".A.TXT.abc123.tmp");               // not of our naming: six characters
    touch("A.TXT.abcd1234efgh5678.tmp");      // not of our naming: no leading dot
    touch(".B.TXT.live0000live0000.tmp");     // a live run's: locked below
    // The lock belongs to this open file description, so the host finds the file locked as long as
    // the descriptor stays open; it must be closed only after the export below. LOCK_NB makes a
    // failure show at once instead of waiting.
    const int live = ::open((outputDir / ".B.TXT.live0000live0000.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});
    ::close(live);

    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.errLines);
    const std::vector<std::string> left = hiddenFiles(outputDir);
    // The two swept files had a suffix of 16 lowercase letters and digits. One was for OUTRO.TXT
    // although this run wrote A.TXT, so the sweep is not limited to the run's own file name. The
    // live file has the same shape and stays because of its lock.
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{".A.abcdefgh.tmp", ".A.TXT.ABCD1234EFGH5678.tmp", ".A.TXT.abc123.tmp",
                                     ".B.TXT.live0000live0000.tmp"}));
    EXPECT_TRUE(std::filesystem::exists(outputDir / "A.TXT.abcd1234efgh5678.tmp"));
}

// A declaration large enough that its export takes a moment, for a signal to land in the middle of it.
class HostLargeExport : public HostExport {
  protected:
    HostLargeExport() { extraInit = {"--large-lines", "400000", "--line-width", "100"}; }

    std::vector<std::string> largeArgs() const {
        return {hostBin,  "--config",       configFile.string(), "export",    "--tax",   "01",   "--company",
                "90",     "--registration", "259000001",         "--from",    "01/2020", "--to", "12/2020",
                "--file", "BIG.TXT",        "--today",           "2021-01-15"};
    }
};

TEST_F(HostLargeExport, ASignalStopsTheRunRemovesItsTemporaryFileAndKeepsTheEarlierFile) {
    const RunResult first = runChild(largeArgs(), dir.path());
    ASSERT_EQ(first.status, 0) << ::testing::PrintToString(first.errLines);
    const std::string earlier = readFile(outputDir / "BIG.TXT");
    // readFile() gives an empty string for a file it cannot open, so this also keeps the later
    // comparison from passing on two empty texts.
    ASSERT_GT(earlier.size(), 1000000u);

    // The statuses are 128 plus the signal number: 128 + 15 = 143 and 128 + 2 = 130.
    // waitForChild() gives the same value for a child the signal killed outright, so the orderly
    // stop is proved by the removed temporary file and the two messages.
    for (const auto& [signal, status, name] :
         {std::tuple{SIGTERM, 143, "SIGTERM"}, std::tuple{SIGINT, 130, "SIGINT"}}) {
        SCOPED_TRACE(name);
        const ChildOptions options{dir.path(), dir / "stop.out", dir / "stop.err", {}};
        const pid_t pid = spawnChild(largeArgs(), options);
        // The temporary file appears once the first page is being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Short polls let the signal go out soon after the file appears. The round before must
        // have removed its own temporary file, or this wait would end before the new export starts
        // writing.
        while (hiddenFiles(outputDir).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_FALSE(hiddenFiles(outputDir).empty()) << "the export never started writing";
        ::kill(pid, signal);
        EXPECT_EQ(waitForChild(pid), status);

        EXPECT_TRUE(hiddenFiles(outputDir).empty());
        // Compared inside EXPECT_TRUE so that a difference does not print two texts of over a
        // million bytes.
        EXPECT_TRUE(readFile(outputDir / "BIG.TXT") == earlier) << "the earlier file changed";
        EXPECT_EQ(readFile(options.outFile), "");
        EXPECT_EQ(linesOf(readFile(options.errFile)),
                  (std::vector<std::string>{"failure: A exportação foi interrompida (" + std::string(name) +
                                                "): o arquivo " + (outputDir / "BIG.TXT").string() +
                                                " não foi gravado; um arquivo anterior fica como estava.",
                                            "dimesc-host: interrompido por " + std::string(name) + "."}));
    }
}

} // namespace
} // namespace dimesc::testing
