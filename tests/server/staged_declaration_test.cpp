// A staged declaration on its own: its spill file, its pages and windows, and the memory they count,
// without a server or a database around it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codec/value_codec.h"
#include "platform/codec/wire_text.h"
#include "server/staging/staged_declaration.h"

namespace dimesc::server {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t PageLines = 50000; // the contract's window

TEST(SpillFileTest, GivesBackEachTextWhereItWasWritten) {
    SpillFile file;
    const std::vector<std::string> texts{"", "a", std::string(1 << 20, 'x') + "end", "último ç"};
    std::vector<std::uint64_t> offsets;
    for (const std::string& text : texts) {
        offsets.push_back(file.write(text));
    }
    EXPECT_EQ(offsets.front(), 0u);
    // Read back in another order than written: each text is found by its own offset alone.
    for (std::size_t i = texts.size(); i-- > 0;) {
        EXPECT_EQ(file.read(offsets[i], texts[i].size()), texts[i]) << "text " << i;
    }
}

TEST(SpillFileTest, ReadingPastWhatWasWrittenIsAnError) {
    SpillFile file;
    const std::uint64_t at = file.write("abc");
    EXPECT_THROW(file.read(at, 4), std::runtime_error);
}

// The lines of a run, the i-th "linha i", read back as the window's DSREGARQMAG column.
std::vector<std::string> lines(const data::Variant& packet) {
    const data::DataPacket rows = net::decodeValue(packet.asEncoded().text).takePacket();
    std::vector<std::string> out;
    for (const data::Row& row : rows.rows) {
        out.push_back(*row.at(2));
    }
    return out;
}

std::vector<std::string> expected(std::int64_t first, std::int64_t last) {
    std::vector<std::string> out;
    for (std::int64_t i = first; i <= last; ++i) {
        out.push_back("linha " + std::to_string(i));
    }
    return out;
}

// Room for the next page may be made by moving the pages of this very run to its file, the page just
// finished among them (the store picks the least recently used run, which can be the builder's own).
// The build goes on, and every line is served from the file.
TEST(StagedDeclarationRoomTest, PagesMovedToTheFileWhileTheirBuilderMakesRoomAreServed) {
    MemoryBudget budget(1); // no page fits: each next page must be made room for
    StagedDeclaration* run = nullptr;
    StagedDeclaration::Memory memory;
    memory.budget = &budget;
    memory.building = budget.none();
    memory.pageBytes = std::size_t{1} << 20;
    memory.patience = 1ms;
    memory.makeRoom = [&run] { return run->movePagesToFile() > 0; };
    StagedDeclaration declaration(1, std::move(memory));
    run = &declaration;
    const std::int64_t total = 2 * PageLines + 3;
    for (std::int64_t i = 1; i <= total; ++i) {
        declaration.addLine("linha " + std::to_string(i));
    }
    declaration.finish();
    EXPECT_GE(declaration.pagesInFile(), 2u);
    for (std::int64_t start = 1; start <= total; start += PageLines) {
        const std::int64_t end = start + PageLines - 1;
        EXPECT_EQ(lines(declaration.window(start, end).packet), expected(start, std::min(end, total)))
            << start << ".." << end;
    }
}

class StagedDeclarationTest : public ::testing::Test {
  protected:
    static constexpr std::size_t Budget = std::size_t{64} << 20;

    // A run of `count` lines built at once; its builder does not wait for a client that is not there.
    std::unique_ptr<StagedDeclaration> built(std::int64_t count) {
        StagedDeclaration::Memory memory{&budget, budget.none(), std::size_t{1} << 20, {}, {}, 1ms};
        auto run = std::make_unique<StagedDeclaration>(42, std::move(memory));
        for (std::int64_t i = 1; i <= count; ++i) {
            run->addLine("linha " + std::to_string(i));
        }
        run->finish();
        return run;
    }

    MemoryBudget budget{Budget};
};

TEST_F(StagedDeclarationTest, WindowsGiveTheirLinesWholePagesOrCutAndSayWhetherMoreFollow) {
    const std::int64_t total = 2 * PageLines + 10;
    struct Case {
        std::int64_t start, end;
        bool more;
    };
    // In the order a client pages: each window starts no earlier than the page of the one before.
    const std::vector<Case> cases{
        {0, PageLines, true},                              // a start of 0 reads as 1
        {PageLines - 4, PageLines + 5, true},              // across two pages
        {PageLines + 1, 2 * PageLines, true},              // a whole page
        {2 * PageLines + 1, 2 * PageLines + 50000, false}, // the last, short page
    };
    const std::unique_ptr<StagedDeclaration> run = built(total);
    for (const Case& c : cases) {
        const StagedDeclaration::Window window = run->window(c.start, c.end);
        const std::int64_t first = std::max<std::int64_t>(c.start, 1);
        EXPECT_EQ(lines(window.packet), expected(first, std::min(c.end, total))) << c.start << ".." << c.end;
        EXPECT_EQ(window.more, c.more) << c.start << ".." << c.end;
    }
    EXPECT_TRUE(run->delivered());
    EXPECT_EQ(run->pagesLetGo(), 2u);
}

TEST_F(StagedDeclarationTest, AWindowReachingBackBeforeTheLastAskedPageIsRefused) {
    const std::unique_ptr<StagedDeclaration> run = built(3 * PageLines);
    run->window(2 * PageLines + 1, 3 * PageLines);
    // The window last asked for may be asked again, after a lost reply.
    EXPECT_EQ(lines(run->window(2 * PageLines + 1, 2 * PageLines + 3).packet),
              expected(2 * PageLines + 1, 2 * PageLines + 3));
    try {
        run->window(PageLines + 1, 2 * PageLines);
        FAIL() << "lines let go were served";
    } catch (const LinesAlreadyDelivered& e) {
        EXPECT_NE(std::string(e.what()).find("As linhas 50001 a 100000 da declaração já foram entregues"),
                  std::string::npos)
            << e.what();
    }
}

// Pages read back from the file, or cut, are counted for as long as the reply that carries them is held,
// which the connection does until it has written it.
TEST_F(StagedDeclarationTest, AWindowReadBackIsCountedUntilItsReplyIsLetGo) {
    const std::unique_ptr<StagedDeclaration> run = built(2 * PageLines);
    run->movePagesToFile();
    ASSERT_EQ(run->bytesInMemory(), 0u);
    const std::size_t before = budget.used();

    struct Case {
        const char* name;
        std::int64_t start, end;
    };
    for (const Case& c : {Case{"whole page", 1, PageLines}, Case{"cut", 11, 20}}) {
        net::WireText reply;
        {
            StagedDeclaration::Window window = run->window(c.start, c.end);
            EXPECT_GT(budget.used(), before) << c.name;
            reply.share(window.packet); // as the reply being written holds it
        }
        EXPECT_GT(budget.used(), before) << c.name << ": let go before the reply was written";
        reply = net::WireText();
        EXPECT_EQ(budget.used(), before) << c.name;
    }
}

} // namespace
} // namespace dimesc::server
