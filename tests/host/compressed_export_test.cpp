// An export whose pages travel zstd-compressed: the real host and server, the file compared byte for
// byte with the one the same export writes uncompressed.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace dimesc::testing {
namespace {

// Pages well over the size from which the server compresses.
class HostCompressedExport : public HostExport {
  protected:
    HostCompressedExport() { extraInit = {"--large-lines", "30000", "--line-width", "100"}; }

    RunResult exportWith(const std::string& compression, const std::string& file) {
        const std::filesystem::path config = dir / ("host-" + compression + ".ini");
        writeConfig(config, "[AppServer]\nHost=127.0.0.1\nPort=" + std::to_string(server->port()) +
                                "\nCompression=" + compression +
                                "\n[Database]\nDriver=sqlite\nPath=" + dbPath.string() + "\n");
        return runChild({hostBin, "--config", config.string(), "export", "--tax", "01", "--company", "90",
                         "--registration", "259000001", "--from", "01/2020", "--to", "12/2020", "--file",
                         file, "--today", "2021-01-15"},
                        dir.path());
    }
};

TEST_F(HostCompressedExport, ACompressedExportWritesTheSameFileByteForByte) {
    // The file's name is in its first line: both exports write the same name, one after the other.
    const RunResult plain = exportWith("none", "BIG.TXT");
    ASSERT_EQ(plain.status, 0) << ::testing::PrintToString(plain.errLines);
    const std::string expected = readFile(outputDir / "BIG.TXT");
    ASSERT_GT(expected.size(), 2000000u);
    std::filesystem::remove(outputDir / "BIG.TXT");

    const RunResult compressed = exportWith("zstd", "BIG.TXT");
    ASSERT_EQ(compressed.status, 0) << ::testing::PrintToString(compressed.errLines);
    EXPECT_TRUE(readFile(outputDir / "BIG.TXT") == expected) << "the files differ";
}

} // namespace
} // namespace dimesc::testing
