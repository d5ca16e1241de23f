// The server's memory budget: runs refused when they would not fit, the window capped, dropped runs
// stopping their builds, pages that do not fit read back from the run's file, and the account returning
// to zero.

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "server/staging/memory_budget.h"
#include "tests/server/server_fixture.h"

namespace dimesc::server::testing {
namespace {

namespace registro = contract::registro;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// GetRegistro's arguments for the benchmark company's year 2020.
std::vector<net::Arg> registroArgs(const std::string& continuacao, double inicio, double fim) {
    std::vector<data::Variant> v(contract::GetRegistroArgs, data::Variant(""));
    v[registro::Imposto] = "01";
    v[registro::Empresa] = "90";
    v[registro::Inscricao] = "259000001";
    v[registro::DataInicial] = data::Date{2020, 1, 1};
    v[registro::DataFinal] = data::Date{2020, 12, 31};
    v[registro::NomeArquivo] = "DIME1220.TXT";
    v[registro::Continuacao] = continuacao;
    v[registro::JanelaInicio] = inicio;
    v[registro::JanelaFim] = fim;
    v[registro::BalancoPat] = "N";
    v[registro::DataContabil] = data::Date{2020, 12, 31};
    return registroArguments(v);
}

struct Page {
    Strings lines;
    bool more = false;
    std::string continuation;
};

class MemoryBudgetTest : public ServerTest {
  protected:
    Engine engine() const override { return Engine::Sqlite; }

    void loadLarge(std::int64_t lines, int width) {
        Database db(dbPath);
        loadLargeDeclaration(db, lines, width);
    }

    // A server whose declarations get `share` bytes, dropping idle runs only after an hour, and whose
    // builders wait for their clients or for room only briefly unless told otherwise.
    void startWithShare(std::size_t share, std::chrono::seconds idleUnderPressure = 1h,
                        std::chrono::milliseconds builderPatience = 100ms) {
        connections.clear();
        server.reset();
        StagingLimits limits;
        config.memoryBudgetBytes = share;
        while (splitMemoryBudget(config.memoryBudgetBytes, limits.buildsAtOnce).declarations < share) {
            config.memoryBudgetBytes += share / 4;
        }
        limits.idleUnderPressure = idleUnderPressure;
        limits.builderPatience = builderPatience;
        startServer(outputDir, limits);
        ASSERT_GE(memory().limit(), share);
    }

    const MemoryBudget& memory() { return server->object().memory(); }

    Page page(const std::string& continuation, double inicio, double fim) {
        std::vector<net::Arg> args = registroArgs(continuation, inicio, fim);
        const data::VariantArray values = call("GetRegistro", args).asArray();
        return {column(values.at(1).asPacket(), "DSREGARQMAG"), values.at(3).asString() == "S",
                values.at(4).asString()};
    }

    // The rest of a run whose first page was `first`, window by window as the export asks.
    Strings rest(Page first) {
        Strings all = first.lines;
        double fim = registro::WindowSize;
        while (first.more) {
            first = page(first.continuation, fim + 1, fim + registro::WindowSize);
            fim += registro::WindowSize;
            all.insert(all.end(), first.lines.begin(), first.lines.end());
        }
        return all;
    }

    Strings exportAll() { return rest(page("", 0, registro::WindowSize)); }

    // The account reaches zero once every run is dropped and its build has let go of it.
    void expectAccountEmptiesWhenRunsAreDropped() {
        while (server->object().staging().dropIdleRun()) {
        }
        for (int i = 0; i < 200 && memory().used() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(memory().used(), 0u);
    }
};

TEST_F(MemoryBudgetTest, ARunThatWouldPassTheBudgetIsRefusedAndTheOtherCompletesUnharmed) {
    loadLarge(100000, 100);
    startWithShare(std::size_t{1} << 30);
    const Strings alone = exportAll();
    ASSERT_EQ(alone.size(), 100000u);
    // Its last page, held in memory: the one before was let go when the last was asked for.
    const std::size_t oneRun = memory().used();
    ASSERT_GT(oneRun, std::size_t{5} << 20);

    // Room for one such run but not for the first page of another beside it, while the first is being
    // paged and so can neither be dropped nor moved to its file.
    startWithShare(oneRun + oneRun / 5);
    const Page first = page("", 0, registro::WindowSize);
    auto paging =
        std::make_unique<StagingStore::Leased>(server->object().staging().lease(first.continuation));
    const net::ERemoteError busy = errorOf([&] { page("", 0, registro::WindowSize); });
    paging.reset();
    EXPECT_EQ(busy.code(), net::rpc_code::ApplicationFailure);
    EXPECT_EQ(std::string(busy.what()).rfind("Servidor ocupado", 0), 0u) << busy.what();
    EXPECT_NE(std::string(busy.what()).find("Tente novamente"), std::string::npos);
    EXPECT_TRUE(rest(first) == alone);

    // A run sent whole makes room at once for the next one.
    EXPECT_TRUE(exportAll() == alone);
    EXPECT_LE(memory().peak(), memory().limit());
    expectAccountEmptiesWhenRunsAreDropped();
}

// A client slower than the builder's patience: the build goes on without it, and the pages that find no
// room go to the run's file and are read back from there.
TEST_F(MemoryBudgetTest, PagesThatDoNotFitAreReadBackFromTheRunsFile) {
    loadLarge(100010, 100);
    startWithShare(std::size_t{1} << 30);
    const Strings alone = exportAll();
    const std::size_t pageBytes = memory().peak() / 3; // two pages and the one being built, at most

    startWithShare(pageBytes * 7 / 4);
    const Page first = page("", 0, registro::WindowSize);
    std::shared_ptr<StagedDeclaration> run = server->object().staging().find(first.continuation);
    // The first page, sent, and the second, not yet asked for.
    for (int i = 0; i < 1000 && run->pagesInFile() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(run->pagesInFile(), 2u);
    EXPECT_TRUE(rest(first) == alone);
    run.reset();
    expectAccountEmptiesWhenRunsAreDropped();
}

// However large the declaration, a run being exported holds the page last asked for and the next one;
// the pages before are let go, and a window reaching back into them is refused.
TEST_F(MemoryBudgetTest, ARunHoldsTheWindowAskedForAndTheNextPageOnly) {
    loadLarge(300000, 100);
    startWithShare(std::size_t{1} << 30, 1h, 1min); // a client that is never too slow to pace its build
    Page current = page("", 0, registro::WindowSize);
    std::shared_ptr<StagedDeclaration> run = server->object().staging().find(current.continuation);
    const std::size_t pageText = current.lines.size() * (current.lines.front().size() + 32);
    std::size_t pages = 1;
    double fim = registro::WindowSize;
    while (current.more) {
        // A window asked again, as after a lost reply, still holds its lines.
        EXPECT_TRUE(page(current.continuation, fim - registro::WindowSize + 1, fim).lines == current.lines);
        current = page(current.continuation, fim + 1, fim + registro::WindowSize);
        fim += registro::WindowSize;
        ++pages;
        EXPECT_EQ(run->pagesLetGo(), pages - 1);
        EXPECT_LE(run->bytesInMemory(), 3 * pageText) << "page " << pages;
    }
    EXPECT_EQ(pages, 6u);
    EXPECT_LE(memory().peak(), 4 * pageText);
    EXPECT_EQ(run->pagesInFile(), 0u);

    const net::ERemoteError refused = errorOf([&] { page(current.continuation, 50001, 100000); });
    EXPECT_EQ(refused.code(), net::rpc_code::ApplicationFailure);
    EXPECT_NE(std::string(refused.what()).find("As linhas 50001 a 100000 da declaração já foram entregues"),
              std::string::npos)
        << refused.what();
}

TEST_F(MemoryBudgetTest, AWindowWiderThanTheModuleAsksIsRefused) {
    startServer();
    struct Case {
        double inicio, fim;
        bool refused;
    };
    const std::vector<Case> cases{{0, 50000, false},      {1, 50000, false},      {50001, 100000, false},
                                  {0, 50001, true},       {2, 50001, false},      {1, 1000000, true},
                                  {100000, 150000, true}, {100001, 150000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inicio) + ".." + std::to_string(c.fim));
        std::vector<net::Arg> args = registroArgs("", c.inicio, c.fim);
        args[registro::Empresa].value = "01";
        args[registro::Inscricao].value = "251234567";
        args[registro::DataInicial].value = data::Date{2009, 1, 1};
        args[registro::DataFinal].value = data::Date{2009, 3, 31};
        if (!c.refused) {
            EXPECT_NO_THROW(call("GetRegistro", args));
            continue;
        }
        const net::ERemoteError error = errorOf([&] { call("GetRegistro", args); });
        EXPECT_EQ(error.code(), net::rpc_code::InvalidParams);
        EXPECT_NE(std::string(error.what()).find("o argumento 21 (fim da janela) pede"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("o limite é 50000 linhas por chamada"), std::string::npos);
    }
}

TEST_F(MemoryBudgetTest, ADroppedRunStopsItsBuildAndGivesBackItsMemory) {
    loadLarge(300000, 20);
    startWithShare(std::size_t{256} << 20, 0s);
    const Page first = page("", 0, registro::WindowSize);
    ASSERT_TRUE(first.more);
    std::shared_ptr<StagedDeclaration> run = server->object().staging().find(first.continuation);
    ASSERT_NE(run, nullptr);
    std::this_thread::sleep_for(1ms); // idle for longer than no time at all
    ASSERT_TRUE(server->object().staging().dropIdleRun());
    try {
        run->window(1, 300000); // waits for the build to end
        ADD_FAILURE() << "the build of the dropped run went on to the end";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("abandonada"), std::string::npos) << e.what();
    }
    EXPECT_THROW(page(first.continuation, 50001, 100000), net::ERemoteError);
    run.reset();
    expectAccountEmptiesWhenRunsAreDropped();
}

TEST(MemoryBudgetAccountTest, ReservationsGiveBackWhatTheyTookOnEveryWayOut) {
    MemoryBudget budget(100);
    {
        std::optional<MemoryBudget::Reservation> a = budget.tryReserve(60);
        ASSERT_TRUE(a);
        EXPECT_FALSE(budget.tryReserve(41));
        EXPECT_FALSE(a->tryGrow(41));
        EXPECT_TRUE(a->tryGrow(40));
        a->grow(10); // already in use: counted past the limit
        EXPECT_EQ(budget.used(), 110u);
        MemoryBudget::Reservation b = budget.none();
        a->moveTo(b, 50);
        EXPECT_EQ(budget.used(), 110u);
        a->shrinkTo(20);
        EXPECT_EQ(budget.used(), 70u);
        MemoryBudget::Reservation c = std::move(b);
        EXPECT_EQ(c.bytes(), 50u);
        EXPECT_FALSE(budget.reserveWithin(31, 1ms));
        std::thread later([&] {
            std::this_thread::sleep_for(20ms);
            c.release();
        });
        EXPECT_TRUE(budget.reserveWithin(31, 5s)); // waits for the others to give back
        later.join();
    }
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.peak(), 110u);
}

// A delta of `count` inserts of parameter records, each of its own registration.
data::DeltaPacket manyInserts(std::size_t count) {
    std::vector<data::FieldDef> fields;
    for (const contract::param::Field& field : contract::param::Record) {
        fields.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    data::DeltaPacket delta{fields, {}};
    for (std::size_t i = 0; i < count; ++i) {
        data::Row row(fields.size(), std::string("1"));
        row[0] = "01";
        row[1] = std::to_string(300000000 + i);
        delta.changes.push_back({data::ChangeOp::Insert, {}, row});
    }
    return delta;
}

// Decoded arguments are counted before they are built: a request whose values would not fit is refused as
// busy, undecoded; a delta past the bound of changes is refused naming it. Neither stores anything, and the
// account is back to zero once each call is answered.
TEST_F(MemoryBudgetTest, LargeArgumentsAreCountedAndADeltaHoldsAtMostAThousandChanges) {
    config.memoryBudgetBytes = std::size_t{256} << 20; // 16 MiB for the arguments of the calls at once
    startServer();
    struct Case {
        std::string what;
        std::size_t changes;
        int code;
        std::string says;
    };
    const std::vector<Case> cases{
        {"a delta whose values would not fit", 20000, net::rpc_code::ApplicationFailure, "Servidor ocupado"},
        {"a delta of more changes than allowed", 1001, net::rpc_code::InvalidParams,
         "traz 1001 alterações; o limite é 1000 alterações por chamada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const net::ERemoteError error =
            errorOf([&] { call("SetParam", {net::Arg::val(manyInserts(c.changes))}); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.says));
        EXPECT_EQ(server->object().argumentMemory().used(), 0u);
    }
    Database db(dbPath);
    Statement stmt(db, "SELECT COUNT(*) FROM PARAMDIMESC");
    stmt.step();
    EXPECT_EQ(stmt.integer(0), 1);
    // A delta within both bounds is taken.
    call("SetParam", {net::Arg::val(manyInserts(3))});
    EXPECT_GT(server->object().argumentMemory().peak(), 0u);
}

} // namespace
} // namespace dimesc::server::testing
