// GetParam and SetParam against the real server, on each engine.

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/server/server_fixture.h"

namespace dimesc::server::testing {
namespace {

namespace param = contract::param;
using data::Cell;
using data::Row;

// Takes names, order and sizes from the contract, with each field as a string, so the deltas sent
// and the packets expected follow the same definition.
std::vector<data::FieldDef> recordFields() {
    std::vector<data::FieldDef> fields;
    for (const param::Field& field : param::Record) {
        fields.push_back({std::string(field.name), data::FieldType::String, field.size});
    }
    return fields;
}

// The values stand in the order of recordFields(). The tests change some by position: 0 is
// CDEMPRESA, 1 is CDINSCRICAO, 2 is STCLASSE, and the last, 13, is STTPATIVIDADE.
Row record(const std::string& empresa, const std::string& inscricao, const std::string& classe = "00012") {
    return {empresa, inscricao, classe, "8", "1", "2", "1", "1", "3", "2", "1", "2", "2", "501"};
}

// An insert has no old row, so that side stays empty.
data::DeltaPacket insertOf(const Row& row) {
    return {recordFields(), {{data::ChangeOp::Insert, {}, row}}};
}

// The old row does two jobs: its key finds the stored record, and its values show whether the
// record has changed since it was loaded.
data::DeltaPacket modifyOf(const Row& oldRow, const Row& newRow) {
    return {recordFields(), {{data::ChangeOp::Modify, oldRow, newRow}}};
}

// The one record present when a test starts, which is why the expected counts below begin at 1. It
// must match the stored row value for value.
const Row DemoRecord{"01", "251234567", "00001", "25", "1", "2", "1", "1", "3", "2", "1", "2", "2", "001"};

// Runs each test against a freshly started server, on the engine given by the test parameter.
// getParam and setParam go through the server as a client would, while recordCount looks into the
// database directly.
class ParamTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        startServer();
    }

    // A pair without a record gives a packet with no rows, not an error. A failure on the server
    // arrives as net::ERemoteError.
    data::DataPacket getParam(const std::string& empresa, const std::string& inscricao) {
        return call("GetParam", {net::Arg::val(empresa), net::Arg::val(inscricao)}).asPacket();
    }

    // Success is a null reply. A refused delta throws net::ERemoteError before the check, and
    // tests that expect a refusal catch it with errorOf.
    void setParam(const data::DeltaPacket& delta) {
        const data::Variant reply = call("SetParam", {net::Arg::val(delta)});
        EXPECT_TRUE(reply.isNull());
    }

    // Counts rows under any key, so it also finds a leftover row that a test would not think to
    // ask for by its pair.
    std::int64_t recordCount() {
        Database db(dbPath);
        Statement stmt(db, "SELECT COUNT(*) FROM PARAMDIMESC");
        // COUNT(*) always yields one row, and step() must move onto it before the column is read.
        stmt.step();
        return stmt.integer(0);
    }
};

TEST_P(ParamTest, GetParamAnswersTheRecordOfThePairOrNoRow) {
    const data::DataPacket found = getParam("01", "251234567");
    EXPECT_EQ(found.fields, recordFields());
    // Stops the test here if the count is wrong, since rows[0] below needs a row.
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_EQ(found.rows[0], DemoRecord);

    // The same company with another registration, and the registration with another company, have none.
    EXPECT_TRUE(getParam("01", "252987654").rows.empty());
    EXPECT_TRUE(getParam("02", "251234567").rows.empty());
    // The field definitions come back even when no row matches.
    EXPECT_EQ(getParam("02", "").fields, recordFields());
}

TEST_P(ParamTest, SetParamInsertsAndThenModifiesByTheOldKey) {
    setParam(insertOf(record("02", "253456789")));
    ASSERT_EQ(getParam("02", "253456789").rows, std::vector<Row>{record("02", "253456789")});

    // The modify names the row by its old key; the new row moves it to another registration.
    setParam(modifyOf(record("02", "253456789"), record("02", "93310", "00099")));
    // The old key must be gone, which shows that the record was moved and not copied.
    EXPECT_TRUE(getParam("02", "253456789").rows.empty());
    EXPECT_EQ(getParam("02", "93310").rows, std::vector<Row>{record("02", "93310", "00099")});
    // The neighbouring record stays as it was, so the update touched only the row named by the old
    // key.
    EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{DemoRecord});
}

TEST_P(ParamTest, AnEmptyRegistrationIsAKeyLikeAnyOther) {
    Row noRegistration = record("03", "");
    noRegistration[1] = std::nullopt; // a key never written reads as the empty text
    setParam(insertOf(noRegistration));
    // The key went in as null and comes back as empty text, and asking with an empty registration
    // finds it.
    EXPECT_EQ(getParam("03", "").rows, std::vector<Row>{record("03", "")});
}

// Each case sends one delta that must be refused as a whole, then checks the error code, part of
// the message and that the table is unchanged. The cases share one database, so a row left behind
// by one would disturb those after it.
TEST_P(ParamTest, RefusedDeltasChangeNothing) {
    Row tooLong = record("02", "253456789");
    // STCLASSE admits 50 characters, so 51 is the shortest value that is too long.
    tooLong[2] = std::string(51, '1');
    Row wideCompany = record("023", "253456789");
    std::vector<data::FieldDef> unknownField = recordFields();
    // The field name carries SQL text. It must be refused as an unknown name, and the later reads
    // show that the table still exists.
    unknownField[3].name = "STNUMTRAB; DROP TABLE PARAMDIMESC";
    std::vector<data::FieldDef> missingField = recordFields();
    // Removes the last field, STTPATIVIDADE. The matching case sends 13 values, so row and field
    // list agree in length and only the missing field is wrong.
    missingField.pop_back();

    // A good insert first: the refused change after it must undo it too.
    const auto afterGoodInsert = [](data::Change refused) {
        return data::DeltaPacket{
            recordFields(), {{data::ChangeOp::Insert, {}, record("03", "254567890")}, std::move(refused)}};
    };
    struct Case {
        const char* name;
        data::DeltaPacket delta;
        int code;
        std::string text;
    };
    // Conflicts with stored data give ApplicationFailure, and deltas that break the record's
    // definition give InvalidParams. In "modify onto another record's key" the modified row is the
    // one inserted just before it in the same delta, so a change must see the effect of earlier
    // ones.
    const std::vector<Case> cases{
        {"insert of an existing pair",
         afterGoodInsert({data::ChangeOp::Insert, {}, record("01", "251234567")}),
         net::rpc_code::ApplicationFailure,
         "Já existe registro de parâmetros da empresa '01' e inscrição '251234567'"},
        {"modify of a vanished row",
         afterGoodInsert({data::ChangeOp::Modify, record("02", "999"), record("02", "999", "00002")}),
         net::rpc_code::ApplicationFailure, "não existe mais"},
        {"modify onto another record's key",
         afterGoodInsert({data::ChangeOp::Modify, record("03", "254567890"), DemoRecord}),
         net::rpc_code::ApplicationFailure, "Já existe registro de parâmetros da empresa '01'"},
        {"value longer than its field", afterGoodInsert({data::ChangeOp::Insert, {}, tooLong}),
         net::rpc_code::InvalidParams, "'STCLASSE' com 51 caracteres; o campo admite 50"},
        {"company wider than two", afterGoodInsert({data::ChangeOp::Insert, {}, wideCompany}),
         net::rpc_code::InvalidParams, "'CDEMPRESA' com 3 caracteres"},
        {"unknown field",
         {unknownField, {{data::ChangeOp::Insert, {}, record("03", "254567890")}}},
         net::rpc_code::InvalidParams,
         "campo desconhecido 'STNUMTRAB; DROP TABLE PARAMDIMESC'"},
        {"field missing",
         {missingField, {{data::ChangeOp::Insert, {}, Row(13, Cell("1"))}}},
         net::rpc_code::InvalidParams,
         "não contém o campo 'STTPATIVIDADE'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const net::ERemoteError error = errorOf([&] { setParam(c.delta); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
        // Only the demo record may remain. In the cases built by afterGoodInsert, a count of 2
        // would mean that the first insert survived the refusal.
        EXPECT_EQ(recordCount(), 1);
        EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{DemoRecord});
    }
}

TEST_P(ParamTest, ADatabaseFailureIsExplainedToTheUser) {
    {
        // The table is dropped behind the running server, so the next GetParam fails inside the
        // database.
        Database db(dbPath);
        db.exec("DROP TABLE PARAMDIMESC");
    }
    const net::ERemoteError error = errorOf([&] { getParam("01", "251234567"); });
    EXPECT_EQ(error.code(), net::rpc_code::ApplicationFailure);
    // rfind with position 0 tests for a prefix. What follows the prefix is not compared, because
    // the engines word their own errors differently.
    EXPECT_EQ(
        std::string(error.what()).rfind("Falha no banco de dados do servidor de aplicação em GetParam: ", 0),
        0u)
        << error.what();
}

// Both engines answer alike: U+0000 would be cut by one and kept by the other, an escape sequence would
// reach the audit and the terminals that list it.
TEST_P(ParamTest, TextsWithAControlCharacterAreRefusedNamingTheArgument) {
    // The length is given explicitly because a constructor from the bare literal would stop at the
    // zero byte and give an empty string.
    const std::string nul("\0", 1);
    Row escaped = record("01", "25\x1b[2J");
    Row withNul = record("01", "2512" + nul + "34");
    Row deleteCode = record("01", "251234568");
    // 0x7F is DEL, a control character that lies above the printable ASCII range, so a check only
    // for codes below 0x20 would miss it.
    deleteCode[2] = "000\x7f";
    struct Case {
        std::string what;
        std::string method;
        std::vector<net::Arg> args;
        std::string named;
    };
    // The messages must name the place: arguments and changes are counted from 1, and inside a
    // delta the field is named as well. The character is shown as its code point, so the message
    // does not repeat the control character itself.
    const std::vector<Case> cases{
        {"escape in a GetParam code",
         "GetParam",
         {net::Arg::val("01\x1b"), net::Arg::val("251234567")},
         "argumento 1 (código da empresa) contém um caractere de controle (U+001B)"},
        {"line break in a lookup code",
         "GetTipoDemo",
         {net::Arg::val("01\n"), net::Arg::val("T")},
         "argumento 1 (código) contém um caractere de controle (U+000A)"},
        {"U+0000 in a registration",
         "GetParam",
         {net::Arg::val("01"), net::Arg::val(*withNul[1])},
         "argumento 2 (inscrição) contém um caractere de controle (U+0000)"},
        {"escape in an inserted registration",
         "SetParam",
         {net::Arg::val(insertOf(escaped))},
         "na alteração 1, em 'CDINSCRICAO', contém um caractere de controle (U+001B)"},
        {"U+0000 in an inserted registration",
         "SetParam",
         {net::Arg::val(insertOf(withNul))},
         "na alteração 1, em 'CDINSCRICAO', contém um caractere de controle (U+0000)"},
        {"DEL in a modified value",
         "SetParam",
         {net::Arg::val(modifyOf(DemoRecord, deleteCode))},
         "na alteração 1, em 'STCLASSE', contém um caractere de controle (U+007F)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<net::Arg> args = c.args;
        const net::ERemoteError error = errorOf([&] { call(c.method, args); });
        EXPECT_EQ(error.code(), net::rpc_code::InvalidParams);
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.named));
    }
    // Checked once after all cases: none of the refused SetParam calls stored or altered a record.
    EXPECT_EQ(recordCount(), 1);
    EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{DemoRecord});
}

// Text is sent where a delta is expected. The whole message is compared, so a change to its
// wording must be made here too.
TEST_P(ParamTest, SetParamRefusesAValueThatIsNotADelta) {
    const net::ERemoteError error = errorOf([&] { call("SetParam", {net::Arg::val("01")}); });
    EXPECT_EQ(error.code(), net::rpc_code::InvalidParams);
    EXPECT_STREQ(error.what(),
                 "SetParam: o argumento 1 (delta do registro de parâmetros) deve ser um delta de "
                 "alterações, mas veio texto.");
}

TEST_P(ParamTest, ConcurrentSetParamOfDifferentPairsAllLand) {
    constexpr int Threads = 8;
    constexpr int PerThread = 15;
    // The connections are opened here, one per thread, before any thread starts, so the threads
    // share neither a connection nor the act of connecting.
    std::vector<net::TNetConnection*> clients;
    for (int t = 0; t < Threads; ++t) {
        clients.push_back(&connect());
    }
    // Each thread writes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // An exception that left the thread's function would end the whole test program, so it
            // is kept as text for the main thread to report.
            try {
                for (int i = 0; i < PerThread; ++i) {
                    // Thread number and turn make each key unique, such as "T3-7", so no insert
                    // can fail as a duplicate.
                    const std::string inscricao = "T" + std::to_string(t) + "-" + std::to_string(i);
                    std::vector<net::Arg> args{net::Arg::val(insertOf(record("02", inscricao)))};
                    clients[static_cast<std::size_t>(t)]->AppServer().call("SetParam", args);
                }
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(t)] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Compares with a vector of empty strings, so a mismatch prints the message of each thread
    // that failed.
    EXPECT_EQ(failures, std::vector<std::string>(Threads));
    // The demo record plus 8 times 15 inserts makes 121.
    EXPECT_EQ(recordCount(), 1 + Threads * PerThread);
}

TEST_P(ParamTest, AChangeToARecordAnotherUserChangedSinceItWasLoadedIsRefused) {
    // Two users load the same record; the first confirms a change, then the second confirms another.
    const Row loaded = getParam("01", "251234567").rows.at(0);
    Row first = loaded;
    // The two users change different fields, STCLASSE and the one at position 3. The second change
    // must still be refused, so it is not enough that the field being written is unchanged.
    first[2] = "00007";
    Row second = loaded;
    second[3] = "99";
    setParam(modifyOf(loaded, first));

    // All three deltas carry the old row as first loaded, which no longer matches the stored one.
    // The last also checks that an insert made before the stale change is undone with it.
    const std::vector<std::pair<const char*, data::DeltaPacket>> cases{
        {"modify", modifyOf(loaded, second)},
        {"delete", {recordFields(), {{data::ChangeOp::Delete, loaded, {}}}}},
        {"good insert, then the stale modify",
         {recordFields(),
          {{data::ChangeOp::Insert, {}, record("03", "254567890")},
           {data::ChangeOp::Modify, loaded, second}}}},
    };
    for (const auto& [name, delta] : cases) {
        SCOPED_TRACE(name);
        const net::ERemoteError error = errorOf([&] { setParam(delta); });
        EXPECT_EQ(error.code(), net::rpc_code::ApplicationFailure);
        EXPECT_NE(std::string(error.what()).find("foi alterado por outro usuário depois de carregado"),
                  std::string::npos)
            << error.what();
        // The first user's change must survive each refused attempt.
        EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{first});
        EXPECT_EQ(recordCount(), 1);
    }
}

TEST_P(ParamTest, OfConcurrentChangesToOneLoadedRecordExactlyOneIsStored) {
    constexpr int Users = 6;
    std::vector<net::TNetConnection*> clients;
    for (int u = 0; u < Users; ++u) {
        clients.push_back(&connect());
    }
    // Holds the threads back until all have been created, so that their calls overlap as much as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::string> outcomes(Users);
    std::vector<std::thread> threads;
    for (int u = 0; u < Users; ++u) {
        threads.emplace_back([&, u] {
            Row mine = DemoRecord;
            // Each user writes a different value, 100 to 105, so the stored record tells whose
            // change won.
            mine[3] = std::to_string(100 + u);
            std::vector<net::Arg> args{net::Arg::val(modifyOf(DemoRecord, mine))};
            while (!go) {
                std::this_thread::yield();
            }
            try {
                clients[static_cast<std::size_t>(u)]->AppServer().call("SetParam", args);
                outcomes[static_cast<std::size_t>(u)] = "stored";
            } catch (const std::exception& e) {
                outcomes[static_cast<std::size_t>(u)] = e.what();
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // -1 means no winner yet. A second "stored" outcome finds another value here and fails the
    // check.
    int stored = -1;
    for (int u = 0; u < Users; ++u) {
        const std::string& outcome = outcomes[static_cast<std::size_t>(u)];
        if (outcome == "stored") {
            EXPECT_EQ(stored, -1) << "two changes of one loaded record were both stored";
            stored = u;
        } else {
            EXPECT_NE(outcome.find("foi alterado por outro usuário"), std::string::npos) << outcome;
        }
    }
    ASSERT_NE(stored, -1);
    // The user told "stored" must be the one whose value is in the table: if user 2 won, the field
    // reads "102".
    EXPECT_EQ(getParam("01", "251234567").rows.at(0).at(3), std::to_string(100 + stored));
}

// PostgreSQL decides between concurrent transactions by failing one of them; that one runs again.
class PgParamTest : public ParamTest {
  protected:
    // The server again, holding at most `size` connections of the database.
    void restartWithPool(std::size_t size) {
        // Clients go first, then the server, and only then is a new one started with the changed
        // pool size. SetUp has already started a server with the earlier setting, so a restart is
        // needed.
        connections.clear();
        server.reset();
        config.storage.postgresPoolSize = size;
        startServer();
    }
};

TEST_P(PgParamTest, ATransactionThatMetAConcurrentOneRunsAgainInsteadOfFailing) {
    // Another session holds the record in a transaction of its own that writes it unchanged.
    dimesc::testing::pg_detail::Connection other(dbPath);
    other.exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
    // Setting the column to itself changes no value but still locks the row and counts as a write,
    // so the server's update has to wait for this transaction.
    other.exec("UPDATE PARAMDIMESC SET STCLASSE = STCLASSE WHERE CDEMPRESA = '01'");

    Row changed = DemoRecord;
    changed[2] = "00033";
    net::TNetConnection& client = connect();
    // The call blocks until the other session commits, so it needs a thread of its own. It returns
    // the error text instead of throwing, which lets the comparison below show the reason.
    auto stored = std::async(std::launch::async, [&] {
        std::vector<net::Arg> args{net::Arg::val(modifyOf(DemoRecord, changed))};
        try {
            client.AppServer().call("SetParam", args);
            return std::string("stored");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    // The commit must come after the server's update has begun to wait. If it came earlier, the
    // two transactions might not overlap and nothing would have to run again.
    ASSERT_TRUE(dimesc::testing::waitForALockWait(dbPath));
    other.exec("COMMIT"); // the waiting update now fails to serialize, and is run again

    EXPECT_EQ(stored.get(), "stored");
    // The second run succeeds because the other session left the values as they were, so the
    // stored record still equals the old row of the delta.
    EXPECT_EQ(getParam("01", "251234567").rows, std::vector<Row>{changed});
}

TEST_P(PgParamTest, ManyClientsAtOnceShareAtMostThePoolsConnections) {
    // Fewer connections than the 10 clients, so the clients must take turns with them.
    constexpr std::size_t PoolSize = 4;
    restartWithPool(PoolSize);
    constexpr int Clients = 10;
    std::vector<net::TNetConnection*> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.push_back(&connect());
    }
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    // Samples the number of sessions on this database while the clients work and keeps the highest
    // in most.
    std::thread counting([&] {
        // The watcher has a connection of its own, which the query leaves out by its backend pid
        // so that it does not count against the pool.
        dimesc::testing::pg_detail::Connection watcher(dbPath);
        const std::string sql = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                                "AND pid <> pg_backend_pid()";
        while (!done) {
            PGresult* r = PQexec(watcher.conn, sql.c_str());
            // Only this thread writes most, so a separate load and store cannot lose an update.
            most = std::max(most.load(), std::stoi(PQgetvalue(r, 0, 0)));
            // The text from PQgetvalue belongs to the result, so the result is cleared only after
            // the number has been read from it.
            PQclear(r);
        }
    });
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            try {
                for (int i = 0; i < 10; ++i) {
                    // Client number times 100 plus the turn gives distinct registrations: client 3
                    // on turn 7 inserts "307".
                    std::vector<net::Arg> args{
                        net::Arg::val(insertOf(record("02", std::to_string(c * 100 + i))))};
                    clients[static_cast<std::size_t>(c)]->AppServer().call("SetParam", args);
                }
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(c)] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after all clients have finished, so the sampling covers the whole load. The join
    // that follows makes the final value of most ready to read.
    done = true;
    counting.join();

    EXPECT_EQ(failures, std::vector<std::string>(Clients));
    // The demo record plus 10 times 10 inserts makes 101. This count opens its own connection, but
    // the sampling has ended by then.
    EXPECT_EQ(recordCount(), 1 + Clients * 10);
    // Shows that the watcher saw the server's connections at all; a maximum of 0 would satisfy the
    // upper limit without proving anything.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, static_cast<int>(PoolSize)) << "connections open at once";
}

// Runs only the tests declared for PgParamTest. Those declared for ParamTest are not repeated
// through inheritance.
INSTANTIATE_TEST_SUITE_P(Engines, PgParamTest, ::testing::Values(Engine::Postgres), engineName);

// Runs each ParamTest test once per engine, with engineName supplying the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Engines, ParamTest, allEngines(), engineName);

} // namespace
} // namespace dimesc::server::testing
