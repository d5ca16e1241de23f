/*
 * Tests the client dataset's editing cycle, its log of changes, the loading of packets and the
 * data source that follows it. Most tests share a fixture with three sized text fields, which
 * starts closed and is opened either empty or by loading a packet. They then edit, post, cancel or
 * delete, and compare the rows and the delta with literal values. The later ones build their own
 * datasets to cover cursor movement, moved rows, typed fields and observers.
 */
#include "platform/data/client_dataset.h"
#include "platform/data/data_source.h"
#include "platform/data/row_recycling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace dimesc::data;
using ::testing::HasSubstr;

namespace {

// Every field is text with size 0, which sets no limit: length checks in these tests come from the
// fields the dataset itself defines.
DataPacket packetOf(std::vector<std::string> names, std::vector<Row> rows) {
    DataPacket packet;
    for (auto& name : names) {
        packet.fields.push_back({std::move(name), FieldType::String, 0});
    }
    packet.rows = std::move(rows);
    return packet;
}

// A parameter-like record: code, registration and one setting.
class ParamDataSet : public ::testing::Test {
  protected:
    // Defines the fields without opening the dataset, so each test chooses between CreateDataSet
    // and a load. The sizes 2, 20 and 5 are the limits the tests below run into.
    ParamDataSet() {
        cds.addField("CDEMPRESA", 2, "Código");
        cds.addField("CDINSCRICAO", 20);
        cds.addField("STCLASSE", 5);
    }
    // Opens the dataset with the row 03, 123, 00001, which later expectations repeat as the old
    // row.
    void loadOne() {
        cds.setData(Variant(packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {{"03", "123", "00001"}})));
    }
    void write(const char* field, const char* value) { cds.FieldByName(field).setAsString(value); }

    TClientDataSet cds{"cdsParam"};
};

// Returns a text even when nothing is raised, so a missing exception shows up as a readable
// mismatch in the comparison.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST_F(ParamDataSet, StatesFollowTheEditingCycle) {
    EXPECT_EQ(cds.State(), dsInactive);
    EXPECT_TRUE(cds.IsEmpty());
    cds.CreateDataSet();
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_TRUE(cds.IsEmpty());

    cds.Insert();
    EXPECT_EQ(cds.State(), dsInsert);
    // The row being inserted already counts as content, before it is posted.
    EXPECT_FALSE(cds.IsEmpty());
    write("CDEMPRESA", "03");
    cds.Post();
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecordCount(), 1);

    cds.Edit();
    EXPECT_EQ(cds.State(), dsEdit);
    write("STCLASSE", "00002");
    cds.Cancel();
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.FieldByName("STCLASSE").AsString(), "") << "cancel drops the edit";
    // Null also reads as "", so the text check alone could not tell a restored null from an empty
    // string.
    EXPECT_TRUE(cds.FieldByName("STCLASSE").IsNull());
}

TEST_F(ParamDataSet, MisuseIsRefusedWithAClearText) {
    EXPECT_EQ(messageOf([&] { write("CDEMPRESA", "03"); }),
              "Conjunto de dados não está em modo de edição ou inserção.")
        << "writing a closed dataset, as after a failed load";
    EXPECT_THROW(cds.Insert(), EDatabaseError);

    cds.CreateDataSet();
    // An open dataset in browse state refuses the write with the same text as a closed one: what
    // counts is Edit, Insert or Append beforehand.
    EXPECT_EQ(messageOf([&] { write("CDEMPRESA", "03"); }),
              "Conjunto de dados não está em modo de edição ou inserção.");
    EXPECT_THROW(cds.Edit(), EDatabaseError) << "nothing to edit in an empty dataset";

    cds.Append();
    // Three characters against a size of 2; the message has to name the field.
    EXPECT_THAT(messageOf([&] { write("CDEMPRESA", "003"); }), HasSubstr("'CDEMPRESA'"));
    EXPECT_TRUE(cds.FieldByName("CDEMPRESA").IsNull()) << "a value too long is refused, not cut";
    write("CDINSCRICAO", "12345678901234567890"); // exactly the size
    EXPECT_THAT(messageOf([&] { cds.FieldByName("NAOEXISTE"); }), HasSubstr("'NAOEXISTE'"));
    // The addresses are compared, so both spellings must lead to the same field object, not to an
    // equal one.
    EXPECT_EQ(&cds.FieldByName("stclasse"), cds.FindField("STCLASSE")) << "names compare without case";
    EXPECT_EQ(cds.FindField("NAOEXISTE"), nullptr);
}

TEST_F(ParamDataSet, SizesCountCharactersNotBytes) {
    cds.CreateDataSet();
    cds.Append();
    // Five characters but ten bytes in UTF-8, so a limit counted in bytes would refuse it. The six
    // characters below exceed the size of 5.
    write("STCLASSE", "ÁÉÍÓÚ");
    EXPECT_EQ(cds.FieldByName("STCLASSE").AsString(), "ÁÉÍÓÚ");
    EXPECT_THROW(write("STCLASSE", "ÁÉÍÓÚÇ"), EDatabaseError);
}

TEST_F(ParamDataSet, InsertedRowIsOneInsertHoweverOftenPosted) {
    // An empty packet opens the dataset with no rows and no changes, as after a query that found
    // nothing.
    cds.setData(Variant(packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {})));
    cds.Insert();
    write("CDEMPRESA", "03");
    write("STCLASSE", "00001");
    cds.Post();
    cds.Edit();
    write("STCLASSE", "00002");
    cds.Post();

    EXPECT_EQ(cds.ChangeCount(), 1);
    const DeltaPacket delta = cds.Delta();
    EXPECT_EQ(delta.fields, cds.fieldDefs());
    ASSERT_EQ(delta.changes.size(), 1u);
    EXPECT_EQ(delta.changes[0].op, ChangeOp::Insert);
    EXPECT_TRUE(delta.changes[0].oldRow.empty());
    // The second post changes the logged insert instead of adding a Modify. CDINSCRICAO was never
    // written and therefore travels as null, not as "".
    EXPECT_EQ(delta.changes[0].newRow, (Row{"03", std::nullopt, "00002"}));
}

TEST_F(ParamDataSet, ModifiedTwiceKeepsTheLoadedRowAsOld) {
    loadOne();
    EXPECT_EQ(cds.ChangeCount(), 0);
    cds.Edit();
    write("STCLASSE", "00002");
    cds.Post();
    cds.Edit();
    write("CDINSCRICAO", "456");
    cds.Post();

    ASSERT_EQ(cds.ChangeCount(), 1);
    const DeltaPacket delta = cds.Delta();
    const Change& change = delta.changes.at(0);
    EXPECT_EQ(change.op, ChangeOp::Modify);
    // The old row is the one loaded, not the state after the first post (00002). The new row holds
    // both edits together.
    EXPECT_EQ(change.oldRow, (Row{"03", "123", "00001"}));
    EXPECT_EQ(change.newRow, (Row{"03", "456", "00002"}));
}

TEST_F(ParamDataSet, CancelledEditLogsNothing) {
    loadOne();
    cds.Edit();
    write("STCLASSE", "00009");
    cds.Cancel();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_TRUE(cds.Delta().changes.empty());
    // The cursor is still on the row, which shows the loaded value again.
    EXPECT_EQ(cds.FieldByName("STCLASSE").AsString(), "00001");
}

// Posting is what counts, not a difference in values: an edit that writes nothing still gives one
// Modify whose old and new rows are equal.
TEST_F(ParamDataSet, EveryPostOfAnEditLogsAModifiedRecordChangedOrNot) {
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"nothing written", [] {}},
        {"the value it already has", [this] { write("STCLASSE", "00001"); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Loading again clears the log, so the second case does not inherit the entry of the
        // first.
        loadOne();
        cds.Edit();
        edit();
        cds.Post();
        cds.Edit();
        cds.Post(); // a second post of the same row keeps one entry
        ASSERT_EQ(cds.ChangeCount(), 1);
        const Change change = cds.Delta().changes.at(0);
        EXPECT_EQ(change.op, ChangeOp::Modify);
        EXPECT_EQ(change.oldRow, (Row{"03", "123", "00001"}));
        EXPECT_EQ(change.newRow, change.oldRow);
    }
}

TEST_F(ParamDataSet, ChangeLogSurvivesAFailedSendAndMergesOrCancels) {
    loadOne();
    cds.Edit();
    write("STCLASSE", "00002");
    cds.Post();
    cds.Append();
    write("CDEMPRESA", "04");
    cds.Post();
    ASSERT_EQ(cds.ChangeCount(), 2);
    // Asking for the delta does not empty the log: it is read twice here and both entries are
    // still there.
    EXPECT_EQ(cds.Delta().changes[0].op, ChangeOp::Modify) << "changes in the order the rows were changed";
    EXPECT_EQ(cds.Delta().changes[1].op, ChangeOp::Insert);

    // Undoes the two kinds of change differently: the modified row gets its loaded values back and
    // the appended one disappears, leaving 1 of 2 rows.
    cds.CancelUpdates();
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(cds.RecordCount(), 1);
    EXPECT_EQ(cds.FieldByName("STCLASSE").AsString(), "00001");

    cds.Edit();
    write("STCLASSE", "00003");
    cds.Post();
    // Keeps the current values and forgets the log, as after a successful send. The next edit
    // therefore has 00003 as its old value, where CancelUpdates would have gone back to 00001.
    cds.MergeChangeLog();
    EXPECT_EQ(cds.ChangeCount(), 0);
    cds.Edit();
    write("STCLASSE", "00004");
    cds.Post();
    EXPECT_EQ(cds.Delta().changes.at(0).oldRow, (Row{"03", "123", "00003"}))
        << "merged values are the new originals";
}

TEST_F(ParamDataSet, DeleteLogsOnlyWhatTheServerHolds) {
    loadOne();
    cds.Append();
    write("CDEMPRESA", "04");
    cds.Post();
    cds.Delete(); // the row just inserted: never sent, so forgotten
    EXPECT_EQ(cds.ChangeCount(), 0);
    // Back to the loaded row, so that the second half deletes a record the log has to report.
    cds.First();
    cds.Edit();
    write("STCLASSE", "00002");
    cds.Post();
    cds.Delete();
    ASSERT_EQ(cds.ChangeCount(), 1);
    const Change change = cds.Delta().changes.at(0);
    EXPECT_EQ(change.op, ChangeOp::Delete);
    // Modify followed by Delete becomes a single Delete. Its old row carries the loaded 00001 and
    // not the posted 00002, which the server never received.
    EXPECT_EQ(change.oldRow, (Row{"03", "123", "00001"}));
    EXPECT_TRUE(cds.IsEmpty());
}

TEST_F(ParamDataSet, LoadReplacesContentAndChangeLog) {
    loadOne();
    cds.Edit();
    write("STCLASSE", "00002");
    cds.Post();
    cds.Insert(); // a pending insert is dropped by the load too
    cds.setData(
        Variant(packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {{"05", "", "1"}, {"06", "", "2"}})));
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(cds.RecordCount(), 2);
    // Record numbers start at 1, and a load puts the cursor on the first row.
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(cds.FieldByName("CDEMPRESA").AsString(), "05");
}

TEST_F(ParamDataSet, EmptiedRowsAreKeptForTheNextPacketAndTakenOnce) {
    const DataPacket packet =
        packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {{"05", "", "1"}, {"06", "", "2"}});
    // The packet is const and thus copied, so its rows remain available for the comparison below.
    cds.setData(packet);
    cds.EmptyDataSet();
    EXPECT_EQ(cds.RecordCount(), 0);
    // The first call hands the rows over with their contents; the call after it finds nothing
    // left.
    EXPECT_EQ(reusableRows(), packet.rows);
    EXPECT_TRUE(reusableRows().empty()) << "one taker only";
}

TEST_F(ParamDataSet, PacketFieldsAreMatchedByName) {
    // The order differs, one name is in lower case and EXTRA has no field in the dataset. The
    // values must still land in the dataset's own order, with EXTRA left out.
    cds.setData(
        Variant(packetOf({"EXTRA", "stclasse", "CDINSCRICAO", "CDEMPRESA"}, {{"x", "00001", "123", "03"}})));
    EXPECT_EQ(cds.FieldCount(), 3) << "persistent fields stay as defined";
    EXPECT_EQ(cds.Data().rows.at(0), (Row{"03", "123", "00001"}));
}

TEST_F(ParamDataSet, RefusedPacketsNameTheFaultAndLeaveTheContent) {
    loadOne();
    struct Case {
        const char* name;
        DataPacket packet;
        std::vector<std::string> mentions;
    };
    // Rows are counted from 1 in the messages. In the second case row 1 is valid and row 2 has
    // "000001", 6 characters for a size of 5, so a load that stored rows as it checked them would
    // already have changed the content.
    const Case cases[] = {
        {"missing field",
         packetOf({"CDEMPRESA", "CDINSCRICAO"}, {{"03", "1"}}),
         {"Campo 'STCLASSE' não encontrado no pacote de dados."}},
        {"value too long",
         packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {{"03", "1", "00001"}, {"03", "2", "000001"}}),
         {"'STCLASSE'", "linha 2", "6 caracteres", "(5)"}},
        {"row of the wrong width",
         packetOf({"CDEMPRESA", "CDINSCRICAO", "STCLASSE"}, {{"03", "1"}}),
         {"linha 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = messageOf([&] { cds.setData(Variant(c.packet)); });
        for (const auto& part : c.mentions) {
            EXPECT_THAT(message, HasSubstr(part));
        }
        // The row from loadOne must still be there after each refusal, since the cases share one
        // dataset without loading it again.
        EXPECT_EQ(cds.RecordCount(), 1);
        EXPECT_EQ(cds.FieldByName("CDINSCRICAO").AsString(), "123");
    }
    // A variant holding an array instead of a packet raises the variant's own error type, not
    // EDatabaseError.
    EXPECT_THROW(cds.setData(Variant(VariantArray{"OK"})), EVariantError);
}

TEST(ClientDataSet, WithoutPersistentFieldsTakesThePacketsFields) {
    TClientDataSet cds;
    cds.setData(Variant(packetOf({"A", "B"}, {{"1", std::nullopt}})));
    ASSERT_EQ(cds.FieldCount(), 2);
    EXPECT_TRUE(cds.FieldByName("B").IsNull());
    // Fields taken from a packet are not persistent: A and B give way to C, whereas fields added
    // by addField would have made this load fail for missing names.
    cds.setData(Variant(packetOf({"C"}, {{"x"}, {"y"}})));
    EXPECT_EQ(cds.FieldCount(), 1) << "each load takes the fields of its packet";
    EXPECT_EQ(cds.FieldByName("C").AsString(), "x");
    // Without fields of its own or a packet there is nothing to open the dataset with.
    EXPECT_THROW(TClientDataSet().CreateDataSet(), EDatabaseError);
}

TEST(ClientDataSet, CursorWalksEveryRowOnce) {
    TClientDataSet cds;
    cds.setData(Variant(packetOf({"DSREGARQMAG"}, {{"a"}, {"b"}, {"c"}})));
    std::string seen;
    // Next on the last row sets Eof, which ends the loop; a row skipped or repeated would show in
    // the collected text.
    for (cds.First(); !cds.Eof(); cds.Next()) {
        seen += cds.FieldByName("DSREGARQMAG").AsString();
    }
    EXPECT_EQ(seen, "abc");
    cds.Last();
    EXPECT_EQ(cds.RecNo(), 3);
    cds.Prior();
    EXPECT_EQ(cds.FieldByName("DSREGARQMAG").AsString(), "b");
    cds.EmptyDataSet();
    EXPECT_TRUE(cds.IsEmpty());
    EXPECT_TRUE(cds.Eof());
    // With no rows the cursor is at both ends at once, yet the dataset stays open in browse state.
    EXPECT_TRUE(cds.Bof());
    EXPECT_EQ(cds.State(), dsBrowse);
}

// Shows where the dataset's cells live.
struct RecordsDataSet : TClientDataSet {
    // The using declaration below makes rows accessible to the test, which needs the cells
    // themselves to compare their addresses.
    RecordsDataSet() {
        addField("NRSEQARQMAG", 10);
        addField("NRORDREGARQ", 10);
        addField("DSREGARQMAG", 4000);
    }
    using TClientDataSet::rows;
};

TEST(ClientDataSet, PageHeldOnceIsMovedInNotCopied) {
    std::vector<Row> rows;
    for (int i = 0; i < 50000; ++i) {
        // 200 characters are too long for the buffer inside std::string, so the text lies on the
        // heap and keeps its address when the string is moved. A short text would get a new
        // address even then.
        rows.push_back({std::to_string(i), "1", std::string(200, 'x')});
    }
    Variant reply(
        VariantArray{"OK", packetOf({"NRSEQARQMAG", "NRORDREGARQ", "DSREGARQMAG"}, std::move(rows))});
    // Taken before any load: this address of the last row's text is what tells a move from a copy
    // below.
    const char* lastLine = reply.asArray()[1].asPacket().rows.back()[2]->data();

    RecordsDataSet copied;
    copied.setData(reply.asArray()[1]); // the reply is still held: its packet must stay whole
    EXPECT_NE(copied.rows().back()[2]->data(), lastLine);
    EXPECT_EQ(reply.asArray()[1].asPacket().rows.size(), 50000u);

    RecordsDataSet moved;
    // Taking the array out of the reply leaves parts as the holder of the packet, and moving the
    // element passes it on to setData.
    VariantArray parts = std::move(reply).takeArray();
    moved.setData(std::move(parts[1]));
    ASSERT_EQ(moved.RecordCount(), 50000);
    EXPECT_EQ(moved.rows().back()[2]->data(), lastLine) << "the line's text is the one the packet held";
}

TEST(ClientDataSet, TypedFieldsReadAndWriteTheirKind) {
    TClientDataSet cds;
    cds.addField(FieldDef{"NRJANELA", FieldType::Double, 0});
    cds.addField(FieldDef{"DTCONTAB", FieldType::Date, 0});
    cds.addField(FieldDef{"NRTRAB", FieldType::Integer, 0});
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName("NRJANELA").setAsVariant(50000.0);
    cds.FieldByName("DTCONTAB").setAsString("2009-04-30");
    cds.FieldByName("NRTRAB").setAsString("12");
    // The refused text leaves the earlier 12 in place, as the check after Post shows; the refused
    // date below does the same with 2009-04-30.
    EXPECT_THROW(cds.FieldByName("NRTRAB").setAsString("doze"), EVariantError);
    EXPECT_THROW(cds.FieldByName("DTCONTAB").setAsString("31/04/2009"), EVariantError);
    cds.Post();
    EXPECT_EQ(cds.FieldByName("NRJANELA").AsVariant(), Variant(50000.0));
    EXPECT_EQ(cds.FieldByName("DTCONTAB").AsVariant(), Variant(Date{2009, 4, 30}));
    EXPECT_EQ(cds.FieldByName("NRTRAB").AsInteger(), 12);
    // A whole number in a Double field reads as text without a decimal part.
    EXPECT_EQ(cds.FieldByName("NRJANELA").AsString(), "50000");
}

TEST(DataSource, FollowsItsDataSetsStateAndChanges) {
    auto cds = std::make_unique<TClientDataSet>("cdsLivroMag");
    cds->addField("CDLIVROMAG", 10);
    TDataSource dts("dtsLivro");
    EXPECT_EQ(dts.State(), dsInactive);
    std::vector<TDataEvent> events;
    // Registered before the dataset is attached, so the list may also hold events from attaching.
    // The checks below look for two kinds of event and leave order and number open.
    dts.addObserver([&](TDataEvent event, const TField*) { events.push_back(event); });
    dts.setDataSet(cds.get());
    // An attached but closed dataset still counts as inactive; the state changes when the dataset
    // is opened.
    EXPECT_EQ(dts.State(), dsInactive);
    cds->CreateDataSet();
    EXPECT_EQ(dts.State(), dsBrowse);
    cds->Append();
    EXPECT_EQ(dts.State(), dsInsert);
    cds->FieldByName("CDLIVROMAG").setAsString("1");
    EXPECT_NE(std::find(events.begin(), events.end(), TDataEvent::StateChange), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), TDataEvent::FieldChange), events.end());

    // Destroys the dataset while the source is still attached. The source must drop its pointer,
    // or the State call below would read freed memory.
    cds.reset();
    EXPECT_EQ(dts.DataSet(), nullptr) << "a destroyed dataset is let go";
    EXPECT_EQ(dts.State(), dsInactive);
}
