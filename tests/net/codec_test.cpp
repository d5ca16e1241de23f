/*
 * Checks the JSON form in which values, packets, deltas, requests and responses travel, then how
 * RpcServer answers request bodies written in it. The Codec tests call the encode and decode
 * functions directly: values go out and back, exact texts are compared, and malformed texts must
 * raise EWireError with the expected fault or wording. The Dispatch tests hand bodies to
 * RpcServer::handle with no HTTP around it, and read the reply back with the same codec. Their
 * fixture keeps a server with three small methods, a CallContext that gathers what a log would
 * say, and a counter of handler runs. Many tests are tables of cases, where SCOPED_TRACE names the
 * case that failed.
 */
#include "platform/codec/codec.h"
#include "platform/data/client_dataset.h"
#include "platform/rpc_server/rpc_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace dimesc::data;
using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

// The texts are picked for the encoder: one has quotes to escape and a non-ASCII letter, and the
// second row ends in a null, which must stay different from an empty text.
DataPacket samplePacket() {
    return DataPacket{{{"CDTIPODEMO", FieldType::String, 2}, {"NMTIPODEMO", FieldType::String, 30}},
                      {{"01", "Balanço \"Patrimonial\""}, {"02", std::nullopt}}};
}

// One change of each kind. An insert has no old row and a delete no new one, so those sides are
// empty lists, while the modify has both, with a null among the old values.
DeltaPacket sampleDelta() {
    return DeltaPacket{{{"CDEMPRESA", FieldType::String, 2}, {"STCLASSE", FieldType::String, 50}},
                       {{ChangeOp::Insert, {}, {"03", "00001"}},
                        {ChangeOp::Modify, {"04", std::nullopt}, {"04", "00002"}},
                        {ChangeOp::Delete, {"05", "x"}, {}}}};
}

} // namespace

TEST(Codec, EveryKindComesBackAsItWent) {
    // Strings with a NUL inside are built with an explicit length, because a plain literal would
    // end at the first NUL; the count of 34 also takes in the literal's own terminator. The
    // smallest 64-bit integer is written as a subtraction because its magnitude alone does not fit
    // a signed literal. Empty arrays, a packet without rows and one without fields are the edge
    // cases of the containers.
    const Variant values[] = {
        Variant(),
        Variant(""),
        Variant("Número de trabalhadores"),
        Variant(std::string("tab\there, line\nbreak, nul \0 and \x1f", 34)),
        Variant(std::string("quote \" backslash \\ slash / emoji \xF0\x9F\x98\x80")),
        Variant(0),
        Variant(std::int64_t{-9223372036854775807LL - 1}),
        Variant(50000.0),
        Variant(-0.125),
        Variant(1e-300),
        Variant(true),
        Variant(false),
        Variant(Date{2009, 3, 31}),
        Variant(VariantArray{}),
        Variant(VariantArray{"OK", VariantArray{1, 2.5, Variant()}, Date{2009, 1, 1}}),
        Variant(samplePacket()),
        Variant(DataPacket{{{"A", FieldType::Integer, 0}, {"B", FieldType::Date, 0}}, {}}),
        Variant(DataPacket{}),
        Variant(sampleDelta()),
    };
    for (const auto& value : values) {
        // The trace shows the encoded text, so a failed comparison can be placed on either the
        // writing or the reading side.
        const std::string json = encodeValue(value);
        SCOPED_TRACE(json);
        EXPECT_EQ(decodeValue(json), value);
    }
}

TEST(Codec, WritesTheWireFormExactly) {
    // A real with a whole value keeps its ".0", which is what tells it from the integer 50000 two
    // lines below; at 1e21 the exponent does that job and no ".0" is added.
    EXPECT_EQ(encodeValue(50000.0), "50000.0");
    EXPECT_EQ(encodeValue(1e21), "1e+21");
    EXPECT_EQ(encodeValue(50000), "50000");
    EXPECT_EQ(encodeValue(Date{2009, 4, 30}), R"({"$date":"2009-04-30"})");
    EXPECT_EQ(encodeValue(std::string("a\"b\\c\n\x01\x7f", 8)), "\"a\\\"b\\\\c\\u000a\\u0001\x7f\"");
    EXPECT_EQ(encodeValue("ção"), "\"ção\"") << "UTF-8 passes through";
    EXPECT_EQ(
        encodeValue(DataPacket{{{"CDTIPODEMO", FieldType::String, 2}}, {{"01"}, {std::nullopt}}}),
        R"({"$packet":{"fields":[{"name":"CDTIPODEMO","type":"string","size":2}],"rows":[["01"],[null]]}})");
    EXPECT_EQ(
        encodeValue(DeltaPacket{{{"A", FieldType::String, 1}}, {{ChangeOp::Modify, {"x"}, {"y"}}}}),
        R"({"$delta":{"fields":[{"name":"A","type":"string","size":1}],"changes":[{"op":"modify","old":["x"],"new":["y"]}]}})");
    // JSON has no way to write NaN, so the encoder has to refuse it. The next line gives it 0xC3
    // alone, the first byte of a two-byte UTF-8 character whose second byte is absent.
    EXPECT_THROW(encodeValue(std::nan("")), EWireError);
    EXPECT_THROW(encodeValue(std::string("\xC3")), EWireError) << "a broken UTF-8 text is not sent";
}

TEST(Codec, AnEncodedValueIsWrittenAsItStandsAndReadsBackAsTheValue) {
    const Variant packet(samplePacket());
    // EncodedValue carries text that is already in wire form. The encoder must insert it unquoted
    // and unescaped, so a reply holding it reads the same as one holding the packet itself, and
    // the receiver decodes a real packet from it.
    const Variant encoded(EncodedValue{encodeValue(packet)});
    const VariantArray reply{"OK", encoded, "/dir/"};
    EXPECT_EQ(encodeValue(VariantArray{"OK", packet, "/dir/"}), encodeValue(reply));
    EXPECT_EQ(decodeResponse(encodeResult(Variant(7), reply, {})).value,
              Variant(VariantArray{"OK", packet, "/dir/"}));
    EXPECT_THROW(encoded.asString(), EVariantError) << "its text is the wire's, not a value's";
}

TEST(Codec, APacketWrittenRowByRowIsThePacketWrittenWhole) {
    const std::vector<FieldDef> fields{{"A", FieldType::String, 2}, {"B", FieldType::String, 30}};
    PacketEncoder encoder(fields);
    encoder.addRow({"01", "Balanço \"Patrimonial\""});
    encoder.addRow({"02", "tab\t"});
    EXPECT_EQ(encoder.rowCount(), 2u);
    // The row has one text for two fields. The comparison below starts again with a new encoder,
    // so this test says nothing about the state of an encoder after a refused row.
    EXPECT_THROW(encoder.addRow({"03"}), EWireError) << "one text per field";
    PacketEncoder fresh(fields);
    fresh.addRow({"01", "Balanço \"Patrimonial\""});
    fresh.addRow({"02", "tab\t"});
    // finish() is called on an rvalue: the encoder gives up its text and is not to be used
    // afterwards.
    EXPECT_EQ(std::move(fresh).finish().text,
              encodeValue(DataPacket{fields, {{"01", "Balanço \"Patrimonial\""}, {"02", "tab\t"}}}));
    // With no rows added, the encoder must still close the packet with an empty row list.
    EXPECT_EQ(std::move(PacketEncoder(fields)).finish().text, encodeValue(DataPacket{fields, {}}));
}

// Guards the reuse of row storage between a dataset and the decoder: a packet decoded into old
// rows must show no trailing columns, rows, text or nulls of the earlier one. In the first case
// three rows of three columns, some with 300-character texts, give way to two rows of one column.
TEST(Codec, PacketsDecodedIntoTheRowsADataSetLetGoOfAreTheirOwn) {
    const std::string longText(300, 'x');
    const FieldDef a{"A", FieldType::String, 0};
    const FieldDef b{"B", FieldType::String, 0};
    const FieldDef c{"C", FieldType::String, 0};
    const struct {
        const char* what;
        DataPacket before; // loaded into a dataset and emptied: its rows are kept for reuse
        DataPacket after;  // then decoded
    } cases[] = {
        {"narrower, fewer, shorter, nulls where texts were",
         {{a, b, c}, {{longText, longText, "1"}, {longText, "2", "3"}, {"4", "5", "6"}}},
         {{a}, {{std::nullopt}, {"ç"}}}},
        {"wider, more, longer, texts where nulls were",
         {{a}, {{std::nullopt}}},
         {{a, b}, {{longText, "1"}, {"", std::nullopt}, {"\\/\"", longText + "€"}}}},
        {"no rows", {{a}, {{"1"}, {"2"}}}, {{a}, {}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        TClientDataSet dataSet;
        // The case is const, so the dataset gets a copy that it can take over and later release.
        dataSet.setData(DataPacket(test.before));
        // Emptying has to come before the decode, since this is the step that lets go of the rows
        // the decoder may pick up.
        dataSet.EmptyDataSet();
        EXPECT_EQ(decodeValue(encodeValue(test.after)), Variant(test.after));
    }
}

TEST(Codec, ADecodedPacketIsMeasuredAndLoadsAsThePacketWritten) {
    // The longest text of each column, found while decoding, spares a dataset the walk through the rows
    // when it settles the sizes; when it does not, the rows are checked as for any packet.
    const FieldDef code{"CODE", FieldType::String, 2};
    // Size 0 sets no limit: the 300-character text in the first case loads into this column.
    const FieldDef name{"NAME", FieldType::String, 0};
    // The longest texts are counted in bytes, while a field's size is checked in characters: "çã"
    // measures 4 bytes yet fits CODE, whose size is 2. Nulls and empty texts add nothing, and a
    // packet without rows measures 0 for each column. In the refused case "012" has 3 characters
    // against 2, and the message counts rows from 1, hence "linha 2".
    const struct {
        const char* what;
        DataPacket packet;
        std::vector<std::size_t> longest;
        const char* refused; // what the refusal names; null when the packet loads
    } cases[] = {
        {"within the sizes",
         {{code, name}, {{"01", "Balanço"}, {std::nullopt, ""}, {"1", std::string(300, 'x')}}},
         {2, 300},
         nullptr},
        {"more bytes than the size, not more characters", {{code, name}, {{"çã", "x"}}}, {4, 1}, nullptr},
        {"a text too long", {{code, name}, {{"01", "x"}, {"012", "y"}}}, {3, 1}, "linha 2"},
        {"no rows", {{code, name}, {}}, {0, 0}, nullptr},
    };
    // Turns loading into a comparable text: empty when every row arrived, "rows lost" when the
    // count differs, otherwise the message of the exception.
    const auto refusal = [](const Variant& packet) -> std::string {
        try {
            TClientDataSet dataSet; // takes the packet's fields and sizes
            dataSet.setData(packet);
            return dataSet.RecordCount() == static_cast<int>(packet.asPacket().rows.size()) ? ""
                                                                                            : "rows lost";
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Variant decoded = decodeValue(encodeValue(c.packet));
        EXPECT_EQ(decoded.asPacket().longestText, c.longest);
        EXPECT_EQ(decoded, Variant(c.packet));
        const std::string message = refusal(decoded);
        // The decoded packet brings its measurements and the one built in the table was given
        // none. Both must end in the same message, so the shortcut through the measurements cannot
        // change what is accepted or how a refusal reads.
        EXPECT_EQ(message, refusal(Variant(c.packet)));
        if (c.refused == nullptr) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_THAT(message, HasSubstr(c.refused));
        }
    }
}

TEST(Codec, AReplyInPiecesSharesItsEncodedValueAndReadsOnFromAnyByte) {
    const Variant encoded(EncodedValue{encodeValue(samplePacket())});
    // The reply is kept as pieces: the text before the encoded value, the value's own text, and
    // the text after it. The expected string is made from the plain packet, so the comparison also
    // proves that the joins add or lose nothing.
    const WireText reply = encodeResultText(Variant(3), VariantArray{"OK", encoded, "/dir/"}, {"00001"});
    const std::string whole =
        encodeResult(Variant(3), VariantArray{"OK", samplePacket(), "/dir/"}, {"00001"});
    EXPECT_EQ(reply.str(), whole);
    EXPECT_EQ(reply.size(), whole.size());
    ASSERT_EQ(reply.pieces().size(), 3u);
    // Equal addresses, not just equal contents, show that the large middle piece was not
    // duplicated.
    EXPECT_EQ(reply.pieces()[1].data(), encoded.asEncoded().text.data()) << "shared, not copied";
    // A sender that resumes at any byte gets the rest of the piece holding it.
    std::string resent;
    // Steps of at most 7 bytes make the offset land inside pieces as well as on their edges.
    // from() stops at the end of a piece, so the last step in one may be shorter: 20 bytes would
    // go as 7, 7 and 6. The loop ends only because from() returns at least one byte for an offset
    // below size().
    for (std::size_t offset = 0; offset < reply.size();) {
        const std::string_view rest = reply.from(offset);
        const std::string_view some = rest.substr(0, 7);
        resent += some;
        offset += some.size();
    }
    EXPECT_EQ(resent, whole);
}

TEST(Codec, ReadsWhatOtherWritersMayProduce) {
    EXPECT_EQ(decodeValue(" [ 1 , 2.0 , \"\\u00e7\\ud83d\\ude00\\/\" ] "),
              Variant(VariantArray{1, 2.0, "ç\xF0\x9F\x98\x80/"}));
    EXPECT_EQ(decodeValue("5E2"), Variant(500.0));
    // Rows come before the fields that describe them, so the decoder cannot count on knowing the
    // columns when it meets the first row.
    EXPECT_EQ(decodeValue(R"({"$packet":{"rows":[["x"]],"fields":[{"type":"string","name":"A"}]}})"),
              Variant(DataPacket{{{"A", FieldType::String, 0}}, {{"x"}}}))
        << "members in any order; size may be left out";
}

TEST(Codec, MalformedInputIsAClearErrorNamingTheFault) {
    using F = EWireError::Fault;
    struct Case {
        const char* json;
        F fault;
        const char* mentions;
    };
    // Held in a named string because the table keeps only a pointer into it. The 100 brackets are
    // never closed, yet the expected message is about nesting, so the depth must be refused before
    // the end of the text is reached.
    const std::string deep(100, '[');
    // Syntax stands for text that breaks the rules of JSON, Value for well-formed JSON that does
    // not map to a value, such as a number out of range, an impossible date or an unknown tag. In
    // the UTF-8 cases, C3 28 has a wrong second byte and ED A0 80 spells a surrogate. A row of the
    // wrong width is reported as "linha 1" whether the fields come before or after the rows.
    const Case cases[] = {
        {"", F::Syntax, "fim inesperado"},
        {"[1,2", F::Syntax, "fim inesperado"},
        {"[1,]", F::Syntax, "valor desconhecido"},
        {"\"abc", F::Syntax, "aspas"},
        {"\"a\x01\"", F::Syntax, "controle"},
        {"\"\\x\"", F::Syntax, "escape"},
        {"\"\\ud800\"", F::Syntax, "surrogate"},
        {"\"\xC3\x28\"", F::Syntax, "UTF-8"},
        {"\"\xED\xA0\x80\"", F::Syntax, "UTF-8"},
        {"01", F::Syntax, "zero"},
        {"1.", F::Syntax, "ponto"},
        {"tru", F::Syntax, "valor desconhecido"},
        {"1 2", F::Syntax, "após o fim"},
        {"99999999999999999999", F::Value, "inteiro fora"},
        {"1e999", F::Value, "real fora"},
        {"{}", F::Value, "vazio"},
        {R"({"x":1})", F::Value, "'x'"},
        {R"({"$date":"2023-02-30"})", F::Value, "2023-02-30"},
        {R"({"$date":20230101})", F::Value, "$date"},
        {R"({"$date":"2023-01-01","x":1})", F::Value, "mais de um membro"},
        {R"({"$byref":1})", F::Value, "$byref"},
        {R"({"$packet":{"fields":[{"name":"A","type":"blob"}],"rows":[]}})", F::Value, "'blob'"},
        {R"({"$packet":{"fields":[{"name":"A","type":"string"}],"rows":[["x","y"]]}})", F::Value, "linha 1"},
        {R"({"$packet":{"rows":[["x"]],"fields":[{"name":"A","type":"string"},{"name":"B","type":"string"}]}})",
         F::Value, "linha 1"},
        {R"({"$packet":{"fields":[{"name":"A","type":"string"}],"rows":[[1]]}})", F::Value, "texto ou null"},
        {R"({"$packet":{"fields":[]}})", F::Value, "rows"},
        {R"({"$packet":{"fields":[{"type":"string"}],"rows":[]}})", F::Value, "name"},
        {R"({"$delta":{"fields":[],"changes":[{"op":"upsert","new":[]}]}})", F::Value, "'upsert'"},
        {R"({"$delta":{"fields":[],"changes":[{"op":"modify","new":[]}]}})", F::Value, "old"},
        {R"({"$delta":{"fields":[{"name":"A","type":"string"}],"changes":[{"op":"insert","new":[]}]}})",
         F::Value, "alteração 1"},
        {deep.c_str(), F::Syntax, "aninhamento"},
        // A member given twice would be joined to the first or replace it.
        {R"({"$packet":{"fields":[{"name":"A","type":"string"}],"rows":[["x"]],"rows":[["y"]]}})", F::Value,
         "membro 'rows' repetido em $packet"},
        {R"({"$packet":{"fields":[],"fields":[{"name":"A","type":"string"}],"rows":[["x"]]}})", F::Value,
         "membro 'fields' repetido em $packet"},
        {R"({"$packet":{"fields":[{"name":"A","name":"B","type":"string"}],"rows":[]}})", F::Value,
         "membro 'name' repetido em um campo"},
        {R"({"$delta":{"fields":[],"changes":[],"changes":[{"op":"delete","old":[]}]}})", F::Value,
         "membro 'changes' repetido em $delta"},
        {R"({"$delta":{"fields":[],"changes":[{"op":"insert","new":[],"new":[]}]}})", F::Value,
         "membro 'new' repetido em uma alteração do delta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decodeValue(c.json);
            // Reached only when the decoder raised nothing. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const EWireError& e) {
            EXPECT_EQ(e.fault(), c.fault) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.mentions));
        }
    }
}

TEST(Codec, RequestCarriesByReferenceArguments) {
    // Mixes arguments by value and by reference, because the receiver has to know which ones to
    // send back; on the wire a reference is wrapped in $byref and a plain value stands bare.
    const Request request{
        7, "GetRegistro", {Arg::val("01"), Arg::ref(0.0), Arg::ref(""), Arg::val(Date{2009, 1, 1})}};
    const std::string json = encodeRequest(request);
    EXPECT_EQ(json, R"({"jsonrpc":"2.0","id":7,"method":"GetRegistro","params":["01",{"$byref":0.0},)"
                    R"({"$byref":""},{"$date":"2009-01-01"}]})");
    Request back;
    decodeRequest(json, back);
    EXPECT_EQ(back.id, Variant(7));
    EXPECT_EQ(back.method, "GetRegistro");
    // Stops the test on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(back.params.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.params[i].value, request.params[i].value);
        EXPECT_EQ(back.params[i].byRef, request.params[i].byRef);
    }
}

TEST(Codec, RequestShapeFaultsKeepTheIdWhenItWasRead) {
    using F = EWireError::Fault;
    struct Case {
        const char* json;
        F fault;
        Variant id;
    };
    // The request is an output parameter, so what was read before the throw stays in it and the
    // error reply can carry the id. The id counts even when it stands after the fault: in the case
    // with id 8, the bad params come first in the text.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"params":[]})", F::Shape, 3},
        {R"({"id":"a","method":"X","params":[]})", F::Shape, "a"},
        {R"({"id":4,"jsonrpc":"1.0","method":"X"})", F::Shape, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":"X","params":{"a":1}})", F::Value, 5}, // by name: -32602
        {R"({"jsonrpc":"2.0","params":{"a":1},"method":"X","id":8})", F::Value, 8},
        {R"({"jsonrpc":"2.0","id":6,"method":"X","params":[{"$date":"x"}]})", F::Value, 6},
        {R"({"jsonrpc":"2.0","id":[1],"method":"X"})", F::Shape, Variant()},
        {"[]", F::Shape, Variant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Request request;
        try {
            decodeRequest(c.json, request);
            ADD_FAILURE() << "accepted";
        } catch (const EWireError& e) {
            EXPECT_EQ(e.fault(), c.fault) << e.what();
            // A null here means that no usable id could be read; for those cases only the fault is
            // checked.
            if (!c.id.isNull()) {
                EXPECT_EQ(request.id, c.id);
            }
        }
    }
}

TEST(Codec, ResponsesOfBothKinds) {
    // The last argument holds the new values of the by-reference arguments, which come back beside
    // the result and not inside it.
    const Response ok =
        decodeResponse(encodeResult(9, VariantArray{"OK", samplePacket()}, {"00001", 50001.0}));
    EXPECT_FALSE(ok.isError);
    EXPECT_EQ(ok.id, Variant(9));
    EXPECT_EQ(ok.value, Variant(VariantArray{"OK", samplePacket()}));
    EXPECT_EQ(ok.byref, (std::vector<Variant>{"00001", 50001.0}));

    // With no by-reference values the byref member is left out, but a null result is still
    // written, because a result without value is refused below.
    EXPECT_EQ(encodeResult(1, Variant(), {}), R"({"jsonrpc":"2.0","id":1,"result":{"value":null}})");

    // An error may have to go out before any id was read, so a null id must survive the trip.
    const Response error = decodeResponse(encodeError(Variant(), -32000, "Mapa não bloqueado"));
    EXPECT_TRUE(error.isError);
    EXPECT_TRUE(error.id.isNull());
    EXPECT_EQ(error.errorCode, -32000);
    EXPECT_EQ(error.errorMessage, "Mapa não bloqueado");

    // Each text breaks one rule of a reply: it needs an id and either a result or an error, not
    // both; a result needs its value; an error code must be a number; and no member may come
    // twice.
    for (const char* bad :
         {R"({"jsonrpc":"2.0","id":1})", R"({"jsonrpc":"2.0","id":1,"result":{}})",
          R"({"jsonrpc":"2.0","id":1,"result":{"value":1},"error":{"code":1,"message":""}})",
          R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":""}})",
          R"({"jsonrpc":"2.0","result":{"value":1}})",
          R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"byref":[1],"byref":[2]}})",
          R"({"jsonrpc":"2.0","id":1,"id":2,"result":{"value":1}})",
          R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"a","message":"b"}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeResponse(bad), EWireError);
    }
}

TEST(Codec, AMemberTwiceInAReplyIsNamedWithTheObjectItIsIn) {
    // The same member name may occur at several levels, so the message must also say whether the
    // repeat was in the reply, in result or in error.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"id":2,"result":{"value":1}})", "membro 'id' repetido na resposta"},
        {R"({"jsonrpc":"2.0","id":1,"result":{"value":1,"byref":[1],"byref":[2]}})",
         "membro 'byref' repetido em result"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"a","message":"b"}})",
         "membro 'message' repetido em error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decodeResponse(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const EWireError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.text));
        }
    }
}

TEST(Codec, RequestShapesThatAreNotRequestsAreRefusedAsInvalid) {
    using F = EWireError::Fault;
    struct Case {
        const char* what;
        const char* json;
        F fault;
        const char* mentions;
    };
    // These are all Shape faults: the JSON is well formed but the envelope is wrong. That covers
    // params given as a text, unlike params given as an object, which the test above expects as a
    // Value fault. A batch is refused too, since decodeRequest reads a single object.
    const Case cases[] = {
        {"params twice", R"({"jsonrpc":"2.0","id":1,"method":"X","params":[1],"params":[2]})", F::Shape,
         "membro 'params' repetido na requisição"},
        {"id twice", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"X","params":[]})", F::Shape,
         "'id' repetido"},
        {"method twice", R"({"jsonrpc":"2.0","id":1,"method":"X","method":"Y"})", F::Shape,
         "'method' repetido"},
        {"an unknown member twice", R"({"jsonrpc":"2.0","id":1,"method":"X","x":1,"x":2})", F::Shape,
         "membro 'x' repetido na requisição"},
        {"method a number", R"({"jsonrpc":"2.0","id":1,"method":7,"params":[]})", F::Shape, "method"},
        {"method null", R"({"jsonrpc":"2.0","id":1,"method":null})", F::Shape, "method"},
        {"id an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"X"})", F::Shape, "id"},
        {"id a tagged value", R"({"jsonrpc":"2.0","id":{"$date":"2009-01-01"},"method":"X"})", F::Shape,
         "id"},
        {"id a Boolean", R"({"jsonrpc":"2.0","id":true,"method":"X"})", F::Shape, "id"},
        {"params a text", R"({"jsonrpc":"2.0","id":1,"method":"X","params":"a"})", F::Shape, "params"},
        {"a batch is not one request", R"([{"jsonrpc":"2.0","id":1,"method":"X"}])", F::Shape, "objeto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Request request;
        try {
            decodeRequest(c.json, request);
            ADD_FAILURE() << "accepted";
        } catch (const EWireError& e) {
            EXPECT_EQ(e.fault(), c.fault) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.mentions));
        }
    }
}

TEST(Codec, ARequestWithoutAnIdIsANotificationAndStringIdsComeBack) {
    // The final true marks a notification, and the encoder then leaves the id out altogether
    // instead of writing a null. On the way back the absence of the member is what sets the flag.
    Request sent{Variant(), "SetParam", {Arg::val(1)}, true};
    const std::string json = encodeRequest(sent);
    EXPECT_EQ(json, R"({"jsonrpc":"2.0","method":"SetParam","params":[1]})");
    Request back;
    decodeRequest(json, back);
    EXPECT_TRUE(back.notification);

    Request withNull;
    decodeRequest(R"({"jsonrpc":"2.0","id":null,"method":"X"})", withNull);
    EXPECT_FALSE(withNull.notification) << "a null id is still an id";

    Request withText;
    decodeRequest(encodeRequest({"a1b2-c3", "X", {}}), withText);
    EXPECT_FALSE(withText.notification);
    EXPECT_EQ(withText.id, Variant("a1b2-c3"));
    EXPECT_EQ(decodeResponse(encodeResult(withText.id, 1, {})).id, Variant("a1b2-c3"));
}

namespace {

// The real dispatch, without the HTTP side: what RpcServer answers to a body.
class Dispatch : public ::testing::Test {
  protected:
    // Registers a method for each path through the dispatch: Echo accepts any number of arguments
    // (-1) and returns them as an array, Pair insists on two and counts its runs, and Fail throws
    // an ordinary exception.
    Dispatch() {
        server.addMethod("Obj", "Echo", -1, [](std::vector<Variant>& args) { return Variant(args); });
        server.addMethod("Obj", "Pair", 2, [this](std::vector<Variant>& args) {
            ++pairCalls;
            return args[0];
        });
        server.addMethod("Obj", "Fail", 0,
                         [](std::vector<Variant>&) -> Variant { throw std::runtime_error("Falhou."); });
    }

    // The replies of a batch, by id.
    std::map<std::string, Response> batchReplies(const std::string& body) {
        // The context is the fixture's own, so tests can look afterwards at the methods and the
        // outcome recorded in it.
        const std::string reply = server.handle("Obj", body, call).str();
        std::map<std::string, Response> byId;
        for (const std::string_view element : splitBatch(reply, 1000)) {
            Response response = decodeResponse(element);
            // The key is the encoded id, so the text "a" is found under "\"a\"" with its quotes
            // and the number 2 under "2". Replies with equal ids would overwrite one another, so
            // this does not suit several replies with null ids.
            byId[encodeValue(response.id)] = response;
        }
        return byId;
    }

    Response single(const std::string& body) {
        return decodeResponse(server.handle("Obj", body, call).str());
    }

    RpcServer server;
    CallContext call;
    // Raised only inside Pair's handler, so it shows whether a request was really run and not
    // merely answered.
    int pairCalls = 0;
};

} // namespace

TEST_F(Dispatch, ABatchIsAnsweredRequestByRequestMatchedById) {
    // The middle request names a method that is not registered, so a failure stands between two
    // requests that must succeed.
    const auto replies = batchReplies(R"([{"jsonrpc":"2.0","id":"a","method":"Echo","params":["x"]},)"
                                      R"({"jsonrpc":"2.0","id":2,"method":"Nada","params":[]},)"
                                      R"({"jsonrpc":"2.0","id":3,"method":"Pair","params":[5,6]}])");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies.at("\"a\"").value, Variant(VariantArray{"x"}));
    EXPECT_TRUE(replies.at("2").isError);
    EXPECT_EQ(replies.at("2").errorCode, rpc_code::MethodNotFound);
    EXPECT_EQ(replies.at("3").value, Variant(5)) << "one failing request does not fail the others";
    // The unknown method is recorded as well, in the order of the requests.
    EXPECT_EQ(call.methods, (std::vector<std::string>{"Echo", "Nada", "Pair"}));
    EXPECT_EQ(call.outcome, "error -32601") << "the log names the first failure";
}

TEST_F(Dispatch, ABatchThatIsNoBatchIsOneError) {
    struct Case {
        const char* what;
        std::string body;
        int code;
    };
    std::string tooMany = "[";
    // The bound is inclusive, so the batch holds one request more than the limit, the smallest
    // number that must be refused.
    for (std::size_t i = 0; i <= RpcServer::MaxBatchRequests; ++i) {
        tooMany += (i ? "," : "") + encodeRequest({static_cast<std::int64_t>(i), "Pair", {}});
    }
    tooMany += "]";
    const Case cases[] = {
        {"empty", "[]", rpc_code::InvalidRequest},
        {"empty, with blanks", " [ ] ", rpc_code::InvalidRequest},
        {"not JSON", R"([{"jsonrpc":"2.0","id":1,"method":"Echo"},)", rpc_code::ParseError},
        {"more requests than the limit", tooMany, rpc_code::InvalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply decodes as one response object, not as an array: a batch refused as a whole
        // has no single request to name, hence the null id.
        const Response reply = single(c.body);
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.errorCode, c.code);
        EXPECT_TRUE(reply.id.isNull());
    }
    EXPECT_EQ(pairCalls, 0) << "a refused batch runs nothing";
}

TEST_F(Dispatch, ElementsThatAreNotRequestsAreAnsweredEachWithANullId) {
    // The number 1 is no request and has no id to give back, but it must not stop the valid
    // request after it.
    const std::string reply = server.handle("Obj", R"([1,{"jsonrpc":"2.0","id":9,"method":"Echo"}])").str();
    const auto elements = splitBatch(reply, 10);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(decodeResponse(elements[0]).errorCode, rpc_code::InvalidRequest);
    EXPECT_TRUE(decodeResponse(elements[0]).id.isNull());
    EXPECT_EQ(decodeResponse(elements[1]).id, Variant(9));
}

TEST_F(Dispatch, NotificationsRunAndAreNotAnswered) {
    EXPECT_EQ(server.handle("Obj", R"({"jsonrpc":"2.0","method":"Pair","params":[1,2]})", call).size(), 0u);
    EXPECT_EQ(pairCalls, 1);
    EXPECT_EQ(call.methods, std::vector<std::string>{"Pair"});
    EXPECT_EQ(call.outcome, "ok");

    // A context of its own keeps these failures apart from the "ok" checked above.
    CallContext failing;
    for (const char* body : {R"({"jsonrpc":"2.0","method":"Nada"})", R"({"jsonrpc":"2.0","method":"Fail"})",
                             R"({"jsonrpc":"2.0","method":"Pair","params":[1]})",
                             R"({"jsonrpc":"2.0","method":"Echo","params":[{"$date":"x"}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(server.handle("Obj", body, failing).size(), 0u) << "a failing notification is not answered";
    }
    // The context went through four failing calls. The first, an unknown method, gave -32601, and
    // the later ones did not replace it.
    EXPECT_EQ(failing.outcome, "error -32601") << "but it is logged";

    const std::string batch = R"([{"jsonrpc":"2.0","method":"Pair","params":[1,2]},)"
                              R"({"jsonrpc":"2.0","method":"Pair","params":[3,4]}])";
    EXPECT_EQ(server.handle("Obj", batch).size(), 0u) << "a batch of notifications has no body";
    // One run from the first notification and two from the batch; the call with a single argument
    // was refused before it reached the handler.
    EXPECT_EQ(pairCalls, 3);

    // There is no id here either, but the wrong version means that the text is not a valid
    // notification, so silence would be wrong.
    const Response unreadable = single(R"({"jsonrpc":"1.0","method":"Pair"})");
    EXPECT_EQ(unreadable.errorCode, rpc_code::InvalidRequest) << "a request that cannot be read is answered";
}

TEST_F(Dispatch, FarMoreArgumentsThanTheMethodTakesAreRefusedByTheirCount) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"Pair","params":[0)";
    body.reserve(4u << 20);
    // The opening text is 51 bytes and each turn adds 2, so 2097127 turns are needed to reach
    // 4194304 bytes. With the first 0 that makes 2097128 arguments, which is why the message below
    // is matched on "recebeu 2097".
    while (body.size() < (4u << 20)) {
        body += ",0";
    }
    body += "]}";
    const Response reply = single(body);
    EXPECT_EQ(reply.errorCode, rpc_code::InvalidParams);
    EXPECT_THAT(reply.errorMessage, HasSubstr("espera 2 argumentos; recebeu 2097"));
    EXPECT_EQ(pairCalls, 0);

    // The nested array and the 0 are two arguments, just what Pair takes, so the count cannot be
    // the reason for this refusal; only the depth of 70 can.
    const Response deep = single(R"({"jsonrpc":"2.0","id":1,"method":"Pair","params":[)" +
                                 std::string(70, '[') + std::string(70, ']') + ",0]}");
    EXPECT_EQ(deep.errorCode, rpc_code::ParseError) << "nesting is bounded before any value is built";
}

TEST_F(Dispatch, DiscoverAnswersTheRegisteredDocumentAsItStands) {
    EXPECT_EQ(single(R"({"jsonrpc":"2.0","id":1,"method":"rpc.discover"})").errorCode,
              rpc_code::MethodNotFound)
        << "an object without a description has no rpc.discover";
    server.setDescription("Obj", R"({"openrpc":"1.2.6","methods":[]})");
    // The description becomes the result directly, without the value member that ordinary results
    // have, so the reply is compared as text and not decoded.
    EXPECT_EQ(server.handle("Obj", R"({"jsonrpc":"2.0","id":"d","method":"rpc.discover","params":[]})").str(),
              R"({"jsonrpc":"2.0","id":"d","result":{"openrpc":"1.2.6","methods":[]}})");
    // rpc.discover takes no arguments, and one too many is refused as for a registered method.
    EXPECT_EQ(single(R"({"jsonrpc":"2.0","id":1,"method":"rpc.discover","params":[1]})").errorCode,
              rpc_code::InvalidParams);
}
