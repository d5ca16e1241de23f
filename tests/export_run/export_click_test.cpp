// The export button end to end against the reference server, the parameter values it requires, and the
// file-name rule for typed and pasted names.

#include "tests/export_run/export_fixture.h"
#include "tests/support/engines.h"

namespace dimesc::testing {
namespace {

using ExportClickTest = ExportFixture;

// The exports that read the reference server's data, with the server on each engine.
class ServerExportClickTest : public ExportFixture, public ::testing::WithParamInterface<server::Engine> {
  protected:
    // Each TEST_P of this class runs once for every engine that allEngines() gives, and the
    // fixture learns the engine through this override.
    server::Engine serverEngine() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, ServerExportClickTest, allEngines(), engineName);

// Colon, double quote and vertical bar are not in this set, and a test below types them
// successfully.
constexpr std::u32string_view Refused = U"*\\/#!?@$%&+,^~<>;=";

// Splits the bytes at each CR LF and leaves the terminators out. "a\r\nb\r\n" gives "a" and "b"
// with start at 6, the size. "a\r\nb" gives only "a" and stops with start at 3 of 4, so the test
// fails but still gets the complete lines. Empty input gives no lines and no failure.
std::vector<std::string> crlfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    EXPECT_EQ(start, bytes.size()) << "the file does not end with CR LF";
    return lines;
}

std::size_t countWithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the line, so this is a starts-with test
    // that does not search the rest.
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST_F(ExportClickTest, TheEighteenCharactersAreRefusedWhenTypedAndOthersTaken) {
    TfrmDimeSC& screen = openExportScreen();
    ASSERT_EQ(Refused.size(), 18u);
    for (const char32_t ch : Refused) {
        SCOPED_TRACE(ui::toUtf8(ch));
        // Each turn starts again from "AB" with the field focused. The messages are cleared after
        // the focus change, so the one checked below comes from the keystroke alone.
        screen.edtNmArquivo.setText("AB");
        ASSERT_EQ(ui::gesture::focus(screen.edtNmArquivo), ui::Outcome::Done);
        services.clear();

        EXPECT_EQ(ui::gesture::typeChar(screen.edtNmArquivo, ch), ui::Outcome::Aborted);

        EXPECT_EQ(services.errors(), std::vector<std::string>{"O arquivo deve conter um nome válido."});
        EXPECT_EQ(screen.edtNmArquivo.Text(), "AB");
        EXPECT_TRUE(screen.edtNmArquivo.Focused());
    }
    screen.edtNmArquivo.setText("");
    services.clear();
    EXPECT_EQ(ui::gesture::typeText(screen.edtNmArquivo, ".-: \"|aZ9"), ui::Outcome::Done);
    EXPECT_EQ(screen.edtNmArquivo.Text(), ".-: \"|aZ9");
    EXPECT_TRUE(services.errors().empty());
}

// Typing refuses only some characters; a pasted name is checked when the user exports.
TEST_F(ExportClickTest, APastedNameThatIsNoPlainFileNameIsRefusedAtExport) {
    // This screen gets scripted replies in place of a real server, so the test can see whether an
    // export made any call.
    TfrmDimeSC& screen = openScriptedScreen();
    // Path separators, characters refused in typing, control characters (tab, DEL and U+0085 in
    // its two UTF-8 bytes) and names made only of dots.
    const std::string refused[] = {"../DIME.TXT", "sub/DIME.TXT", "a\\b.txt", "DIME*.TXT",
                                   "DIME<1>.TXT", "DIME\t.TXT",   "DIME\x7F", "x\xC2\x85y",
                                   ".",           "..",           "...."};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        screen.edtNmArquivo.setText(name);
        // Focus goes to another field first, so finding it on the file name afterwards proves that
        // the refusal moved it there.
        ASSERT_EQ(ui::gesture::focus(screen.medCdImposto), ui::Outcome::Done);
        services.clear();

        EXPECT_EQ(exportClick(), ui::Outcome::Aborted);

        EXPECT_EQ(services.errors(), std::vector<std::string>{"O arquivo deve conter um nome válido."});
        EXPECT_TRUE(screen.edtNmArquivo.Focused());
    }
    // No refused name got as far as a server call, and "../DIME.TXT" left no file in dir.
    EXPECT_TRUE(scripted.calls().empty());
    EXPECT_TRUE(fileNames(outputDir).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "DIME.TXT"));

    // A name of spaces alone counts as missing, so it gets the other message.
    screen.edtNmArquivo.setText("   ");
    services.clear();
    EXPECT_EQ(exportClick(), ui::Outcome::Aborted);
    EXPECT_EQ(services.errors(), std::vector<std::string>{"Nome do arquivo deve ser informado."});
    EXPECT_TRUE(scripted.calls().empty());

    // Dots are fine once the name has some other character, even at the start or in a pair, and so
    // are inner spaces.
    for (const std::string name : {".DIME", "DIME..TXT", "a b.txt", "..x"}) {
        SCOPED_TRACE(name);
        screen.edtNmArquivo.setText(name);
        // One reply is queued for each export; its single line "x" becomes the whole file.
        scripted.script({answer(registroReply("OK", linesPacket({"x"}), serverDir(), "N", ""))});
        services.clear();
        EXPECT_EQ(exportClick(), ui::Outcome::Done);
        EXPECT_EQ(fileBytes(outputDir / name), "x\r\n");
    }
}

TEST_P(ServerExportClickTest, TheWholeExportWritesTheServersDeclarationAndNothingElse) {
    TfrmDimeSC& screen = openDemoScreen();
    // A name-alike pair in the current directory is none of the export's business.
    TempDir cwd;
    // The two names differ only in case, so this needs a file system that tells them apart;
    // otherwise the second write would replace the first.
    writeFile(cwd / "DIME0309.txt", "a");
    writeFile(cwd / "DIME0309.TXT", "b");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());

    const ui::Outcome plain = exportClick();
    // The lines are read now because the second export writes to the same path.
    const std::vector<std::string> lines = crlfLines(fileBytes(outputFile()));

    // The second export goes out with the balance option ticked and its four codes and date filled
    // in.
    ASSERT_EQ(ui::gesture::click(screen.chkBalancoPat), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medAtivo, "01"), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medPassivo, "02"), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medDre, "03"), ui::Outcome::Done);
    ASSERT_EQ(typeAndTab(screen.medDespesas, "04"), ui::Outcome::Done);
    screen.depDtContab.SetDate({2009, 3, 1});
    const ui::Outcome withBalance = exportClick();
    const std::vector<std::string> balanceLines = crlfLines(fileBytes(outputFile()));
    std::filesystem::current_path(previous);

    EXPECT_EQ(plain, ui::Outcome::Done);
    EXPECT_EQ(withBalance, ui::Outcome::Done);
    // The messages are not cleared between the two exports, so both successes are here. The two
    // trailing spaces are part of the text.
    EXPECT_EQ(services.infos(), std::vector<std::string>(2, "Exportação foi concluída com sucesso.  "));
    EXPECT_TRUE(services.failures().empty());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().substr(0, 3), "00|");
    EXPECT_EQ(lines.back().substr(0, 3), "99|");
    EXPECT_GT(countWithPrefix(lines, "10|"), 0u);
    // Record types 30 to 33 must appear only in the export with the balance.
    for (const std::string prefix : {"30|", "31|", "32|", "33|"}) {
        EXPECT_EQ(countWithPrefix(lines, prefix), 0u) << prefix;
        EXPECT_GT(countWithPrefix(balanceLines, prefix), 0u) << prefix;
    }
    EXPECT_EQ(fileNames(outputDir), std::vector<std::string>{"DIME0309.TXT"});
    EXPECT_EQ(fileBytes(cwd / "DIME0309.txt"), "a");
    EXPECT_EQ(fileBytes(cwd / "DIME0309.TXT"), "b");
    expectRestored();
}

TEST_P(ServerExportClickTest, AnUnlockedMapInThePeriodStopsTheExport) {
    TfrmDimeSC& screen = openDemoScreen();
    // Moving the final month to April 2009 brings an unlocked map into the period.
    screen.depMesFinal.SetDate({2009, 4, 1});

    EXPECT_EQ(exportClick(), ui::Outcome::Aborted);

    EXPECT_EQ(services.errors(),
              std::vector<std::string>{"Para geração da declaração acessória o mapa deve estar bloqueado."});
    EXPECT_TRUE(fileNames(outputDir).empty());
    expectRestored();
}

// A new registration empties the parameter values: the next export opens the parameters screen and
// exports nothing; the one after sends what that screen left, and the server writes back the due class.
TEST_P(ServerExportClickTest, MissingParameterValuesOpenTheParametersScreenFirst) {
    TfrmDimeSC& screen = openDemoScreen();
    ASSERT_EQ(ui::gesture::focus(screen.edtNrInscricao), ui::Outcome::Done);
    // With the old number selected, typing replaces it instead of adding to it. The tab then
    // leaves the field, and the parameter values must be blank after that.
    screen.edtNrInscricao.SelectAll();
    ASSERT_EQ(ui::gesture::typeText(screen.edtNrInscricao, "251234567"), ui::Outcome::Done);
    ASSERT_EQ(ui::gesture::tab(screen), ui::Outcome::Done);
    ASSERT_TRUE(anyParamValueBlank());
    services.clear();

    EXPECT_EQ(exportClick(), ui::Outcome::Aborted);

    EXPECT_EQ(services.errors(),
              std::vector<std::string>{"Parâmentros Gerais - Dime -SC devem ser informados."});
    EXPECT_EQ(services.texts("modal").size(), 1u);
    EXPECT_TRUE(services.infos().empty());
    EXPECT_TRUE(fileNames(outputDir).empty());
    // The test itself sets no value here: the parameters screen, opened once by the refused
    // export, has filled them all.
    EXPECT_FALSE(anyParamValueBlank());
    EXPECT_EQ(stTipoRegime, "2 - Normal");

    // The class goes out as "7" and must come back as "00007", padded to five digits.
    stClasse = "7";
    services.clear();
    EXPECT_EQ(exportClick(), ui::Outcome::Done);
    EXPECT_EQ(services.infos().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(outputFile()));
    EXPECT_EQ(stClasse, "00007");
}

TEST_F(ExportClickTest, EveryParameterValueIsRequiredAfterTheFileName) {
    openDemoScreen();
    // The first and last values stand for the whole list, so a check that stops short at either
    // end would show.
    for (int i : {0, ParamValueCount - 1}) {
        SCOPED_TRACE(i);
        // All values are filled again each turn, so only the one set to a space is blank; a lone
        // space must count as missing.
        setParamValues();
        *paramValuesInOrder()[i] = " ";
        services.clear();
        EXPECT_EQ(exportClick(), ui::Outcome::Aborted);
        EXPECT_EQ(services.errors(),
                  std::vector<std::string>{"Parâmentros Gerais - Dime -SC devem ser informados."});
        EXPECT_EQ(services.texts("modal").size(), 1u);
    }
    // A blank file name is reported first.
    frmDimeSC->edtNmArquivo.setText("");
    // Both faults are present at once. Only the file name may be reported, and the parameters
    // screen must stay closed, which fixes the order of the two checks.
    clearParamValues();
    services.clear();
    EXPECT_EQ(exportClick(), ui::Outcome::Aborted);
    EXPECT_EQ(services.errors(), std::vector<std::string>{"Nome do arquivo deve ser informado."});
    EXPECT_TRUE(services.texts("modal").empty());
    EXPECT_TRUE(fileNames(outputDir).empty());
}

} // namespace
} // namespace dimesc::testing
