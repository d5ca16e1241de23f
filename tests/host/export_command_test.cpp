// dimesc-host export end to end: the real host binary loads the real module, drives the export
// screen against dimesc-server over loopback on a fresh demo database, and is judged by its exit
// status, its standard error and the files it leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "host_fixture.h"
#include "support/engines.h"
#include "support/pg_cluster.h"

namespace dimesc::testing {
namespace {

using ::testing::HasSubstr;

// The cases whose outcome depends on the server's data run with the server on each engine.
class HostExportOnEachEngine : public HostExport, public ::testing::WithParamInterface<server::Engine> {
  protected:
    // Hands the test's parameter to the fixture as its server's engine, so each TEST_P of this
    // class runs once for each engine.
    server::Engine serverEngine() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, HostExportOnEachEngine, allEngines(), engineName);

TEST_P(HostExportOnEachEngine, ExportsTheDeclarationWithEveryOptionTyped) {
    // The value 7 typed for STTIPOREGIME is the only 7 in the stored record compared at the end,
    // so it shows that the option reached the database.
    const RunResult run =
        host(DemoSelection + std::vector<std::string>{"--book", "1", "--balance-sheet", "--asset", "1",
                                                      "--liabilities", "02", "--result", "03", "--expenses",
                                                      "04", "--accounting-month", "03/2009", "--file",
                                                      "DIME0309.TXT", "--param", "STTIPOREGIME=7"});

    ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.errLines);
    // The question the final month answers is not written without --verbose.
    EXPECT_EQ(run.errLines, std::vector<std::string>{Success});
    // Standard output holds the file's full path alone, for a script to take.
    EXPECT_EQ(run.out, (outputDir / "DIME0309.TXT").string() + "\n");
    // The whole listing is compared, so a second or temporary file left in the folder fails the
    // test.
    ASSERT_EQ(outputFiles(), std::vector<std::string>{"DIME0309.TXT"});
    const std::string file = readFile(outputDir / "DIME0309.TXT");
    // With fewer than two bytes the subtraction below would wrap round, as size() is unsigned, and
    // substr would throw.
    ASSERT_GT(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    // linesOf cuts at the newline and leaves the carriage return, so a line ended by a bare
    // newline shows up here as empty or without its last '\r'. The empty check must come first,
    // because back() on an empty string is undefined.
    for (const std::string& line : linesOf(file)) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
    }
    // The --param value went over the loaded record and was saved by the screen's confirm.
    EXPECT_EQ(storedParams("01", "251234567"), "00001|25|1|7|1|1|3|2|1|2|2|001");
}

TEST_F(HostExport, AnswersTheFinalMonthQuestionAndWritesItOnlyWhenVerbose) {
    // A successful run without --verbose writes only the success line, as the test above checks;
    // here the answered question comes before it, in the order in which things happened.
    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT", "--verbose"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errLines, (std::vector<std::string>{"answered: Data final deve ser informada.", Success}));
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"A.TXT"});
}

// One run that the export screen ends with a message. name becomes part of the test's name, so it
// may hold only letters, digits and underscores; line is compared whole, including a trailing
// space such as the one after 'Imposto não cadastrado.'
struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class HostExportMessage : public HostExport, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HostExportMessage, EndsTheRunWithStatusOneAndWritesNothing) {
    const RunResult run = host(GetParam().args);

    // Status 1 goes with an error line, a message from the screen. A host that cannot start or
    // reach its server ends with 2 and a failure line, and a wrong command line with 64.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errLines, std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(outputFiles().empty());
}

// 'A/B' is within the 16 characters the command line allows, so it gets as far as the screen and
// ends with 1, while a name that is too long is refused as a usage error with 64. April 2009 is
// refused because the month is not locked, although the same registration exports January to March
// 2009 in the credentials tests. Each case but the first passes --file, so an empty output folder
// means the export itself did not happen.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostExportMessage,
    ::testing::Values(
        MessageCase{"UnknownTax", {"--tax", "09", "--company", "01"}, "error: Imposto não cadastrado. "},
        // No value waits for the final month, so the question ends the run.
        MessageCase{"InitialMonthWithoutFinal",
                    {"--tax", "01", "--company", "01", "--registration", "251234567", "--from", "01/2009",
                     "--file", "A.TXT"},
                    "error: Data final deve ser informada."},
        MessageCase{"RefusedFileNameCharacter", DemoSelection + std::vector<std::string>{"--file", "A/B"},
                    "error: O arquivo deve conter um nome válido."},
        MessageCase{"UnlockedMonth",
                    {"--tax", "01", "--company", "01", "--registration", "251234567", "--from", "04/2009",
                     "--to", "04/2009", "--file", "A.TXT"},
                    "error: Para geração da declaração acessória o mapa deve estar bloqueado."}),
    [](const auto& test) { return std::string(test.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args; // after "dimesc-host --config FILE"
    std::string line;              // all that is written, on standard error
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class HostUsage : public HostExport, public ::testing::WithParamInterface<UsageCase> {};

// What a user typed wrong is told in Portuguese, naming the option and the form it takes; nothing is
// exported and the status is 64.
TEST_P(HostUsage, IsRefusedWithItsMessageAndStatus64) {
    // The settings file named here is the fixture's own, which the successful exports use too, so
    // the refusal comes from the words that follow it.
    const RunResult run = runChild(
        std::vector<std::string>{hostBin, "--config", configFile.string()} + GetParam().args, dir.path());

    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.errLines, std::vector<std::string>{GetParam().line});
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(outputFiles().empty());
}

// Puts the command before the options and a fixed date after them: {"--to", "13/2009"} becomes
// export --to 13/2009 --today 2009-04-15. With the date fixed, a case that gets as far as the
// screen does not depend on the day it runs. TodayNotADate writes its arguments out, since this
// would add a second --today.
std::vector<std::string> exportArgs(std::vector<std::string> args) {
    return std::vector<std::string>{"export"} + args + std::vector<std::string>{"--today", "2009-04-15"};
}

// '1/2009' lacks a digit and '13/2009' has the right shape but no such month; both get the message
// about the form. 'DECLARACAO_2009.TXT' has 19 characters against a limit of 16. In the Latin-1
// name the byte C7 opens a two-byte UTF-8 sequence and C3 cannot continue it. The O after C3 is no
// hexadecimal digit, so the escape ends there; a letter from A to F in its place would be read
// into the escape. The registration cases depend on the state of a screen field, yet they end with
// 64 too, because the options are at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostUsage,
    ::testing::Values(
        UsageCase{
            "MonthWithoutItsForm", exportArgs({"--tax", "01", "--from", "1/2009"}),
            "dimesc-host: --from: o mês inicial é escrito MM/AAAA, por exemplo 01/2009 (recebido '1/2009')."},
        UsageCase{
            "MonthThirteen", exportArgs({"--to", "13/2009"}),
            "dimesc-host: --to: o mês final é escrito MM/AAAA, por exemplo 01/2009 (recebido '13/2009')."},
        UsageCase{"FileNameLongerThanTheField", exportArgs({"--file", "DECLARACAO_2009.TXT"}),
                  "dimesc-host: --file: o nome do arquivo tem no máximo 16 caracteres (recebido "
                  "'DECLARACAO_2009.TXT')."},
        UsageCase{
            "CodeWithALetter", exportArgs({"--company", "0A"}),
            "dimesc-host: --company: o código da empresa tem até 2 dígitos, só algarismos (recebido '0A')."},
        UsageCase{"OptionWithoutValue",
                  {"export", "--tax"},
                  "dimesc-host: --tax: falta o valor da opção (veja dimesc-host export --help)."},
        UsageCase{"UnknownOption",
                  {"export", "--taxes", "01"},
                  "dimesc-host: opção desconhecida: --taxes (veja dimesc-host export --help)."},
        UsageCase{"UnknownOptionOfTheBatch",
                  {"export-batch", "lista.csv", "--verbose"},
                  "dimesc-host: opção desconhecida: --verbose (veja dimesc-host export-batch --help)."},
        UsageCase{"WordAfterTheOptions",
                  {"export", "--tax", "01", "02"},
                  "dimesc-host: argumento não esperado: 02 (veja dimesc-host export --help)."},
        UsageCase{"UnknownCommand",
                  {"exprot", "--tax", "01"},
                  "dimesc-host: 'exprot' não é um comando; os comandos são export, export-batch e gui (veja "
                  "dimesc-host --help)."},
        UsageCase{"NoCommand",
                  {},
                  "dimesc-host: diga o que fazer: export, export-batch ou gui (veja dimesc-host --help)."},
        UsageCase{"TodayNotADate",
                  {"export", "--today", "15/04/2009"},
                  "dimesc-host: --today: a data é escrita AAAA-MM-DD, por exemplo 2009-04-15 (recebido "
                  "'15/04/2009')."},
        // Tax 03 asks for no registration, so the field is disabled when the driver reaches it.
        UsageCase{
            "RegistrationOfATaxWithoutOne",
            exportArgs({"--tax", "03", "--company", "01", "--registration", "251234567"}),
            "dimesc-host: --registration: este imposto não pede inscrição; retire a opção --registration."},
        // Without a tax the registration field stays disabled: the tax is what is missing.
        UsageCase{
            "RegistrationWithoutTheTax",
            exportArgs({"--company", "01", "--registration", "251234567", "--from", "01/2009"}),
            "dimesc-host: falta o código do imposto: --registration só pode ser preenchido depois dele; "
            "informe --tax."},
        // A script or terminal in Latin-1 passes bytes that are no UTF-8.
        UsageCase{"FileNameInLatin1", exportArgs({"--tax", "01", "--file", "DECLARA\xC7\xC3O.TXT"}),
                  "dimesc-host: --file: o nome do arquivo não está em UTF-8 (a codificação do terminal ou do "
                  "script é outra, talvez Latin-1); escreva-o em UTF-8."},
        UsageCase{"StatementWithoutBalanceSheet",
                  exportArgs(DemoSelection + std::vector<std::string>{"--liabilities", "02"}),
                  "dimesc-host: --liabilities: este campo só é preenchido com --balance-sheet; acrescente "
                  "--balance-sheet ou retire a opção --liabilities."},
        UsageCase{
            "UnknownParamField", exportArgs({"--tax", "01", "--param", "STREGIME=2"}),
            "dimesc-host: --param: STREGIME não é um campo de parâmetro (STCLASSE ... STTPATIVIDADE); os "
            "campos e valores: dimesc-host export --list-params."},
        UsageCase{
            "ParamValueWithoutItem", exportArgs({"--tax", "01", "--param", "STTIPOREGIME=4"}),
            "dimesc-host: --param: STTIPOREGIME não aceita '4'; os valores são 1, 2, 3, 7, 9 (dimesc-host "
            "export --list-params)."},
        UsageCase{
            "ParamWithoutValue", exportArgs({"--tax", "01", "--param", "STTIPOREGIME"}),
            "dimesc-host: --param: o parâmetro é escrito CAMPO=VALOR, por exemplo STTIPOREGIME=2 (recebido "
            "'STTIPOREGIME'); os campos e valores: dimesc-host export --list-params."},
        UsageCase{"ListParamsWithExportOptions",
                  {"export", "--list-params", "--tax", "01"},
                  "dimesc-host: --list-params só lista os parâmetros; use-o sem as opções da exportação."},
        UsageCase{
            "BatchWithoutList",
            {"export-batch"},
            "dimesc-host: falta o arquivo da lista: dimesc-host export-batch LISTA.csv (veja dimesc-host "
            "export-batch --help)."},
        UsageCase{"BatchListMissing",
                  {"export-batch", "none.csv"},
                  "dimesc-host: não foi possível ler a lista 'none.csv'; confira o nome e a permissão do "
                  "arquivo."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostExport, HelpShowsTheFormsAndListParamsTheValues) {
    const RunResult help = runChild({hostBin, "export", "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // Each text is looked for with the newline after it, so the end of the line is fixed as well
    // as the width of the option column.
    for (const char* line : {"  --from MM/AAAA              mês inicial, MM/AAAA (01/2009)",
                             "  --file NOME                 nome do arquivo da declaração, até 16 caracteres",
                             "  --tax CÓDIGO                código do imposto, até 2 dígitos (01)"}) {
        EXPECT_NE(help.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << help.out;
    }

    // The program's help lists every command, the window's among them, and where each one's options are.
    const RunResult top = runChild({hostBin, "--help"}, dir.path());
    EXPECT_EQ(top.status, 0);
    // The newline and two spaces before a command tie it to the start of a line in the list; the
    // bare word export would also be found inside export-batch.
    for (const char* part : {"\n  export ", "\n  export-batch ", "\n  gui ",
                             "--screen export|params|pick|batch", "dimesc-host COMANDO --help.\n"}) {
        EXPECT_NE(top.out.find(part), std::string::npos) << part << "\n" << top.out;
    }

    const RunResult list = runChild({hostBin, "export", "--list-params"}, dir.path());
    EXPECT_EQ(list.status, 0);
    // Each text runs from the line break before the field's name to its first values, so name,
    // title and values must stand together in this order. STCLASSE takes a free number and shows
    // its length instead of a list.
    for (const char* part :
         {"\nSTCLASSE (Classe de Vencimento)\n  até 5 dígitos\n",
          "\nSTGERINVENTARIO (Gerar Inventário)\n  1  Sim\n  2  Não\n",
          "\nSTTPATIVIDADE (Tipo de Atividade)\n  001  Prestador de Serviços de Transporte\n"}) {
        EXPECT_NE(list.out.find(part), std::string::npos) << part << list.out;
    }
}

TEST_P(HostExportOnEachEngine, MissingParametersAreCompletedByTheParamValues) {
    // Without a stored record the screen has nothing to load, so the required fields can come only
    // from the --param options.
    deleteParams("01", "251234567");

    // The parameters screen opens empty; without values its confirm is refused and cancelled.
    const RunResult refused = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});
    EXPECT_EQ(refused.status, 1);
    // The screen's message, then the option that would give the value.
    EXPECT_EQ(refused.errLines, std::vector<std::string>{
                                    "error: Classe de Vencimento deve ser informado. Informe-o com --param "
                                    "STCLASSE=VALOR (valores: dimesc-host export --list-params)."});
    // The refused run must save nothing; otherwise the second run would find a record and no
    // longer show that the options fill an empty screen.
    EXPECT_EQ(storedParams("01", "251234567"), "");

    const RunResult completed = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"} + AllParams);
    EXPECT_EQ(completed.status, 0) << ::testing::PrintToString(completed.errLines);
    EXPECT_EQ(completed.errLines, std::vector<std::string>{Success});
    // The due class was adjusted when the driver left its field; the activity 01 selected item 001.
    EXPECT_EQ(storedParams("01", "251234567"), "00007|3|1|9|1|2|3|2|1|2|1|001");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"A.TXT"});
}

TEST_F(HostExport, ServerNotRunningEndsWithAFailureNamingTheAddressAndItsSettings) {
    const std::string address = "127.0.0.1:" + std::to_string(server->port());
    server->stop();

    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});

    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(run.errLines.empty());
    // Only the last line must be the failure; lines before it are allowed. The assertion above is
    // fatal because back() on an empty vector is undefined.
    const std::string& failure = run.errLines.back();
    // rfind with position 0 can match only at the start, so this means "starts with".
    EXPECT_EQ(failure.rfind("failure: ", 0), 0u) << failure;
    EXPECT_THAT(failure, HasSubstr("servidor de aplicação " + address));
    EXPECT_THAT(failure, HasSubstr("Host e Port na seção [AppServer] do arquivo de configuração (" +
                                   configFile.string() + ")"));
    EXPECT_THAT(failure, HasSubstr("dimesc-server --db dimesc.db --listen " + address));
    EXPECT_TRUE(outputFiles().empty());
}

// [Host] OutputDir: the server names its folder; this workstation reaches it elsewhere.
TEST_F(HostExport, OutputDirTakesThePlaceOfTheServersFolder) {
    const std::filesystem::path share = dir / "compartilhada";
    std::filesystem::create_directories(share);
    // Opened for appending, so the server's address and the database settings already in the file
    // stay in force.
    std::ofstream(configFile, std::ios::app) << "[Host]\nOutputDir=" << share.string() << "\n";

    const RunResult run = host(DemoSelection + std::vector<std::string>{"--file", "A.TXT"});

    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.errLines);
    EXPECT_EQ(run.out, (share / "A.TXT").string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(share / "A.TXT"));
    EXPECT_TRUE(outputFiles().empty()) << "nothing in the server's folder";

    // This adds a second [Host] section after the first, which still names the existing folder.
    // The error expected below can appear only if the later OutputDir wins.
    std::ofstream(configFile, std::ios::app) << "[Host]\nOutputDir=" << (dir / "ausente").string() << "\n";
    const RunResult missing = host(DemoSelection + std::vector<std::string>{"--file", "B.TXT"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errLines, std::vector<std::string>{"error: Diretório inválido para baixar arquivo."});
}

TEST_F(HostExport, FindsItsSettingsByOptionThenEnvironmentThenCurrentDirectory) {
    // A decoy whose database does not exist: a run that read it would end with a failure about the
    // database instead of the unknown tax.
    const std::filesystem::path wrong = dir / "wrong.ini";
    writeConfig(wrong, "[Database]\nPath=" + (dir / "missing.db").string() + "\n");
    // Tax 09 makes a cheap probe: its message needs settings that work, and the run ends before
    // any file is written.
    const std::vector<std::string> unknownTax = {"export", "--tax", "09"};
    const std::string unknownTaxLine = "error: Imposto não cadastrado. ";

    const RunResult optionFirst =
        runChild(std::vector<std::string>{hostBin, "--config", configFile.string()} + unknownTax, dir.path(),
                 {"DIMESC_CONFIG=" + wrong.string()});
    EXPECT_EQ(optionFirst.errLines, std::vector<std::string>{unknownTaxLine});

    const RunResult fromEnvironment = runChild(std::vector<std::string>{hostBin} + unknownTax, dir.path(),
                                               {"DIMESC_CONFIG=" + configFile.string()});
    EXPECT_EQ(fromEnvironment.errLines, std::vector<std::string>{unknownTaxLine});

    // Copied only now: had dimesc.ini been in the current directory earlier, the run before could
    // have used it and passed without reading $DIMESC_CONFIG.
    std::filesystem::copy_file(configFile, dir / "dimesc.ini");
    const RunResult fromCurrentDir = runChild(std::vector<std::string>{hostBin} + unknownTax, dir.path());
    EXPECT_EQ(fromCurrentDir.errLines, std::vector<std::string>{unknownTaxLine});

    // dimesc.ini is still in the current directory, so status 64 also shows that a missing file
    // named by --config is not replaced by the next place in the order.
    const RunResult missingNamed = runChild(
        std::vector<std::string>{hostBin, "--config", (dir / "none.ini").string()} + unknownTax, dir.path());
    EXPECT_EQ(missingNamed.status, 64);
}

TEST_F(HostExport, HostThatCannotStartEndsWithAFailure) {
    struct Case {
        const char* settings;
        const char* says;
    };
    // Each case gives just the key under test. No server address is set, and still the one line
    // written is about the module or the database.
    const Case cases[] = {
        {"[Host]\nModule=libabsent.so\n", "failure: Módulo 'libabsent.so' não encontrado"},
        {"[Database]\nPath=/nonexistent/dimesc.db\n", "failure: Não foi possível abrir o banco de dados"},
    };
    for (const Case& c : cases) {
        writeConfig(configFile, c.settings);
        const RunResult run = host({"--tax", "01"});
        EXPECT_EQ(run.status, 2) << c.settings;
        ASSERT_EQ(run.errLines.size(), 1u) << c.settings;
        EXPECT_EQ(run.errLines[0].rfind(c.says, 0), 0u) << run.errLines[0];
    }
}

TEST_F(HostExport, SettingsThatCannotBeFollowedAreToldInPortuguese) {
    struct Case {
        std::string settings;
        // 64 when the text of the settings is wrong, 2 when it reads well but names a database
        // that is not there.
        int status;
        std::string line;
    };
    const std::string file = configFile.string();
    const std::string missingDb = (dir / "absent.db").string();
    const Case cases[] = {
        {"[AppServer]\nPort=80a\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': [AppServer] Port '80a' não é uma porta; escreva um número de 1 a 65535."},
        {"[AppServer]\nPort=\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': [AppServer] Port '' não é uma porta; escreva um número de 1 a 65535."},
        {"[AppServer]\nProt=34007\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': a chave Prot não existe na seção [AppServer]; as chaves dessa seção são Host, Port, Tls, "
             "CaFile, User, Timeout e Compression."},
        {"[Hots]\nModule=libdimesc.so\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': a seção [Hots] não existe; as seções são [AppServer] (Host, Port, Tls, CaFile, User, "
             "Timeout e Compression), [Database] (Driver, Path e Connection) e [Host] (Module e OutputDir)."},
        {"[AppServer]\nCompression=gzip\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': [AppServer] Compression 'gzip' não é auto, zstd nem none."},
        {"[AppServer]\nTls=2\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': [AppServer] Tls '2' não é 0 nem 1; escreva 1 para HTTPS ou 0 para HTTP."},
        {"[AppServer]\nTimeout=0\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "': [AppServer] Timeout '0' não é um número de segundos; escreva de 1 a 86400."},
        {"[AppServer]\nHost\n", 64,
         "dimesc-host: o arquivo de configuração '" + file +
             "', linha 2: não é uma linha INI; escreva [Seção] ou Nome=Valor."},
        {"[Database]\nPath=" + missingDb + "\n", 2,
         "failure: Não foi possível abrir o banco de dados '" + missingDb +
             "': o arquivo não existe. Confira [Database] Path no arquivo de configuração (" + file +
             "), ou crie o banco com "
             "dimesc-server init-db --db " +
             missingDb + " --demo."},
    };
    for (const Case& c : cases) {
        writeConfig(configFile, c.settings);
        const RunResult run = host({"--tax", "01"});
        EXPECT_EQ(run.status, c.status) << c.settings;
        EXPECT_EQ(run.errLines, std::vector<std::string>{c.line}) << c.settings;
    }
    // SQLite by default creates a missing file when it opens a database, so this fails if the host
    // opens the path without ruling that out.
    EXPECT_FALSE(std::filesystem::exists(missingDb)) << "a missing database is not created";

    const RunResult missingNamed =
        runChild({hostBin, "--config", (dir / "none.ini").string(), "export", "--tax", "01"}, dir.path());
    EXPECT_EQ(
        missingNamed.errLines,
        std::vector<std::string>{"dimesc-host: o arquivo de configuração '" + (dir / "none.ini").string() +
                                 "' não existe; confira o nome dado em --config ou em $DIMESC_CONFIG."});
}

} // namespace
} // namespace dimesc::testing
