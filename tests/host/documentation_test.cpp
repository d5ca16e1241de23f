// The documentation works as written: every sh block of README.md and docs/*.md runs, in the order a
// reader meets it, in a fresh folder where build/ is this build. A block that cannot run there is marked
// by "<!-- test: skip (why) -->" on the line before it. Servers a block starts in the background are
// stopped when the document's last block has run.

#include <gtest/gtest.h>

#include <fstream>

#include "child_process.h"
#include "support/temp_dir.h"

namespace dimesc::testing {
namespace {

struct ShellBlock {
    int line = 0; // the line of its opening fence
    std::string text;
    bool skipped = false;
    std::string skipReason;
};

// The reason of a "<!-- test: skip (why) -->" line, or none.
std::optional<std::string> skipReason(std::string_view line) {
    constexpr std::string_view Open = "<!-- test: skip (";
    constexpr std::string_view Close = ") -->";
    if (!line.starts_with(Open) || !line.ends_with(Close) || line.size() < Open.size() + Close.size()) {
        return std::nullopt;
    }
    return std::string(line.substr(Open.size(), line.size() - Open.size() - Close.size()));
}

std::vector<ShellBlock> shellBlocks(const std::string& markdown) {
    std::vector<ShellBlock> blocks;
    std::optional<ShellBlock> open;
    std::string previous; // the last line that was not blank
    int number = 0;
    for (const std::string& line : linesOf(markdown)) {
        ++number;
        if (open) {
            if (line == "```") {
                blocks.push_back(std::move(*open));
                open.reset();
            } else {
                open->text += line + "\n";
            }
            continue;
        }
        if (line == "```sh") {
            open = ShellBlock{number, {}, false, {}};
            if (const auto reason = skipReason(previous)) {
                open->skipped = true;
                open->skipReason = *reason;
            }
        }
        if (!line.empty()) {
            previous = line;
        }
    }
    return blocks;
}

std::vector<std::filesystem::path> documents() {
    const std::filesystem::path source = DIMESC_SOURCE_DIR;
    std::vector<std::filesystem::path> files{source / "README.md"};
    std::vector<std::filesystem::path> docs;
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") {
            docs.push_back(entry.path());
        }
    }
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

// One bash for the whole document, so what a block starts in the background serves the next ones.
std::string scriptOf(const std::filesystem::path& document, const std::vector<ShellBlock>& blocks) {
    std::string script = "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT\n";
    for (const ShellBlock& block : blocks) {
        if (!block.skipped) {
            script += "echo '== " + document.filename().string() + ":" + std::to_string(block.line) +
                      "' >&2\n" + block.text;
        }
    }
    return script;
}

TEST(Documentation, EveryShellBlockRunsAsWritten) {
    int ran = 0;
    for (const std::filesystem::path& document : documents()) {
        SCOPED_TRACE(document.string());
        const std::vector<ShellBlock> blocks = shellBlocks(readFile(document));
        for (const ShellBlock& block : blocks) {
            if (block.skipped) {
                EXPECT_FALSE(block.skipReason.empty()) << "line " << block.line;
            } else {
                ++ran;
            }
        }
        TempDir folder;
        std::filesystem::create_directory_symlink(std::filesystem::path(DIMESC_BIN_DIR).parent_path(),
                                                  folder / "build");
        std::ofstream(folder / "blocks.sh") << scriptOf(document, blocks);
        const RunResult run = runChild({"/usr/bin/timeout", "120", "/bin/bash", "blocks.sh"}, folder.path());
        EXPECT_EQ(run.status, 0) << run.out << ::testing::PrintToString(run.errLines);

        if (document.filename() == "README.md") {
            // What the README says its blocks do.
            const std::filesystem::path declarations = folder / "declarations";
            EXPECT_NE(run.out.find((declarations / "DIME0309.TXT").string() + "\n"), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("1\t01\t251234567\tok\t" + (declarations / "JAN-MAR.TXT").string() + "\n"),
                      std::string::npos)
                << run.out;
            EXPECT_TRUE(std::filesystem::exists(declarations / "FEV.TXT"));
        }
    }
    EXPECT_GE(ran, 2) << "the blocks were not found";
}

} // namespace
} // namespace dimesc::testing
