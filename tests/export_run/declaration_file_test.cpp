// The declaration file writer on real files: Windows-1252 lines with CR LF, the refused lines, and the
// temporary file that only a commit puts in place.

#include <stdexcept>

#include "export/declaration_file.h"
#include "tests/export_run/export_fixture.h"

namespace dimesc::testing {
namespace {

// Writes lines through DeclarationFile into a real directory, then reads the bytes and the file
// names back. Lines collect in a temporary file beside the target, and commit() puts that file in
// the target's place. A writer destroyed without a commit must leave the target as it was and no
// temporary file behind. The tests that look at the directory afterwards therefore keep the writer
// in an inner block, so that its destructor has run before they check.
class DeclarationFileTest : public ::testing::Test {
  protected:
    // Declared before target, whose initializer uses it; members are initialized in declaration
    // order.
    TempDir dir;
    std::filesystem::path target = dir / "DIME0309.TXT";
    const std::string earlier = "10|anterior\r\n";
};

// The message of the error a write raises, or "" when it raises none.
std::string writeError(DeclarationFile& file, std::string_view line) {
    try {
        file.writeLine(line);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

TEST_F(DeclarationFileTest, WritesEachLineInWindows1252EndedByCrLf) {
    const struct {
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"plain ASCII 123 |;", "plain ASCII 123 |;"},
        {"Exportação Indústria", "Exporta\xE7\xE3o Ind\xFAstria"},
        {"\u00A0\u00FF\u00C0", "\xA0\xFF\xC0"},
        {"€‚ƒ„…†‡ˆ‰Š‹ŒŽ", "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"},
        {"‘’“”•–—˜™š›œžŸ", "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F"},
        {std::string(4000, 'a'), std::string(4000, 'a')},
        {[] {
             std::string s;
             // 4000 ç are 8000 bytes of UTF-8 but 4000 characters, so this line passes only if the
             // limit counts characters rather than bytes.
             for (int i = 0; i < 4000; ++i) {
                 s += "ç";
             }
             return s;
         }(),
         std::string(4000, '\xE7')},
    };
    std::string expected;
    {
        DeclarationFile file(target);
        for (const auto& c : cases) {
            file.writeLine(c.utf8);
            expected += c.bytes + "\r\n";
        }
        // The empty line counts too: 8 cases give 8 lines.
        EXPECT_EQ(file.lineCount(), static_cast<std::int64_t>(std::size(cases)));
        file.commit();
    }
    EXPECT_EQ(fileBytes(target), expected);
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});
}

TEST_F(DeclarationFileTest, ManyBuffersOfLinesArriveWholeAndInOrder) {
    std::string expected;
    {
        DeclarationFile file(target);
        for (int i = 0; i < 100000; ++i) {
            if (i == 90000) {
                file.lastLinesFollow(); // flushed meanwhile, while more buffers are written
            }
            // The number and the changing letter make neighbouring lines differ, so a lost,
            // repeated or swapped buffer changes the bytes compared below.
            const std::string line =
                std::to_string(i) + "|" + std::string(80, static_cast<char>('a' + i % 26));
            file.writeLine(line);
            expected += line + "\r\n";
        }
        file.commit();
    }
    // The 100000 numbers take 488890 digits, and each line adds 83 bytes for the bar, the 80
    // letters and CR LF: 8788890 bytes against a bound of 8388608.
    ASSERT_GT(expected.size(), 8u << 20) << "more than the writer's buffers hold at once, twice over";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts of over 8 MB on a
    // failure.
    EXPECT_TRUE(fileBytes(target) == expected);
}

TEST_F(DeclarationFileTest, RefusesALineItCannotWriteNamingTheLine) {
    std::string longAccented;
    for (int i = 0; i < 4001; ++i) {
        longAccented += "é";
    }
    // Characters that are valid UTF-8 but have no Windows-1252 byte are named by their code point,
    // while byte sequences that are not UTF-8 get a message of their own. U+0081 belongs to the
    // first kind, as Windows-1252 assigns no character to byte 0x81.
    const struct {
        std::string line;
        std::string fragment;
    } cases[] = {
        {"CJK 中", "contém o caractere U+4E2D"},
        {"Latin Extended ā", "U+0101"},
        {"C1 control \xC2\x81", "U+0081"},
        {"emoji 😀", "U+1F600"},
        {"cut \xC3", "não é um texto UTF-8 válido"},
        {"stray \xFF byte", "não é um texto UTF-8 válido"},
        {"overlong \xC0\xAF", "não é um texto UTF-8 válido"},
        {"surrogate \xED\xA0\x80", "não é um texto UTF-8 válido"},
        {std::string(4001, 'a'), "tem 4001 caracteres; o máximo é 4000"},
        {longAccented, "tem 4001 caracteres; o máximo é 4000"},
        {"two\r\nlines", "contém uma quebra de linha"},
        {"bare line\nfeed", "contém uma quebra de linha"},
        {std::string(40, 'a') + "\rcarriage return deep in a long line", "contém uma quebra de linha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        writeFile(target, earlier);
        {
            DeclarationFile file(target);
            file.writeLine("first");
            file.writeLine("second");
            const std::string error = writeError(file, c.line);
            EXPECT_NE(error.find("A linha 3 da declaração"), std::string::npos) << error;
            EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
            EXPECT_EQ(file.lineCount(), 2);
        }
        EXPECT_EQ(fileBytes(target), earlier);
        EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});
    }
}

TEST_F(DeclarationFileTest, OnlyACommitReplacesTheEarlierFile) {
    writeFile(target, earlier);
    {
        DeclarationFile file(target);
        file.writeLine("new");
        // The lines go into a file of their own beside the target.
        EXPECT_EQ(file.temporaryPath().parent_path(), target.parent_path());
        EXPECT_TRUE(std::filesystem::exists(file.temporaryPath()));
        EXPECT_EQ(fileBytes(target), earlier);
    }
    EXPECT_EQ(fileBytes(target), earlier);
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});

    {
        DeclarationFile file(target);
        file.writeLine("new");
        file.commit();
        EXPECT_FALSE(std::filesystem::exists(file.temporaryPath()));
    }
    EXPECT_EQ(fileBytes(target), "new\r\n");
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});
}

TEST_F(DeclarationFileTest, FailuresToCreateOrPutInPlaceAreErrorsThatLeaveNothingBehind) {
    try {
        DeclarationFile file(dir / "missing" / "DIME.TXT");
        ADD_FAILURE() << "a file was begun in a missing directory";
    } catch (const std::runtime_error& error) {
        // The cause in the reader's language, not the C library's.
        EXPECT_EQ(std::string(error.what()), "Não foi possível criar o arquivo " +
                                                 (dir / "missing" / "DIME.TXT").string() +
                                                 ": arquivo ou pasta inexistente.");
    }

    // A directory in the way of the rename.
    std::filesystem::create_directory(target);
    // A rename cannot put a file over a directory, and the file inside also keeps this one from
    // being empty. Its contents show below that the failed commit touched nothing in there.
    writeFile(target / "inside", "kept");
    {
        DeclarationFile file(target);
        file.writeLine("x");
        // The error is caught inside the block, so the writer is destroyed after its failed commit
        // and the temporary file has to be gone at the check below.
        try {
            file.commit();
            ADD_FAILURE() << "a directory was replaced";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Não foi possível substituir o arquivo " + target.string() +
                                                     ": é uma pasta, não um arquivo.");
        }
    }
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});
    EXPECT_EQ(fileBytes(target / "inside"), "kept");
}

// Whatever the caller passes, a declaration never has a name the sweep of abandoned files would take.
TEST_F(DeclarationFileTest, TemporaryNamesAreNoNameADeclarationMayHave) {
    DeclarationFile file(target);
    const std::string temporary = file.temporaryPath().filename().string();
    EXPECT_TRUE(isTemporaryFileName(temporary)) << temporary;
    EXPECT_GT(temporary.size(), 16u) << "as short as a file name the export accepts";
    EXPECT_THROW(DeclarationFile{dir / temporary}, std::runtime_error);
    // This name has 15 characters, so it fits the 16 an export accepts and must not be taken for a
    // temporary file.
    EXPECT_FALSE(isTemporaryFileName(".A.abcdefgh.tmp"));
}

TEST_F(DeclarationFileTest, AFullDiskIsAWriteError) {
    writeFile(target, earlier);
    std::string error;
    try {
        // Declared before the writer, so the writer is destroyed first, still under the limit, and
        // the limit is lifted before the files are read back. Each line takes 1002 bytes, so
        // 262144 bytes are passed at the 262nd of the 3000 lines. Buffering decides which call
        // reports the failure, so writeLine and commit both stand in the try.
        FileSizeLimit limit(256 * 1024);
        DeclarationFile file(target);
        for (int i = 0; i < 3000; ++i) {
            file.writeLine(std::string(1000, 'x'));
        }
        file.commit();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("Não foi possível gravar o arquivo " + target.string()), std::string::npos) << error;
    EXPECT_EQ(fileBytes(target), earlier);
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"DIME0309.TXT"});
}

} // namespace
} // namespace dimesc::testing
