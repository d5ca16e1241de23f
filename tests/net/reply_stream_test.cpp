#include "platform/net/reply_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace dimesc::data;
using namespace dimesc::net;

namespace {

// A reply with every kind of value, escapes (a surrogate pair among them), multi-byte characters and
// numbers, whose every byte may be the first of a piece.
std::string sampleReply() {
    const DataPacket packet{{{"DSREGARQMAG", FieldType::String, 4000}, {"NRLINHA", FieldType::String, 8}},
                            {{"Balanço \"Patrimonial\"\tçã€", "1"}, {std::nullopt, "22"}, {"\\/", "333"}}};
    const VariantArray value{"OK", Date{2009, 3, 31}, 29, -50000.5e3, true, Variant(), packet};
    std::string text = encodeResult(7, value, {"continuação", 100000.0});
    const std::string emoji = "\"\\ud83d\\ude00 \\u00e7\"";
    text.replace(text.find("\"continuação\""), std::string("\"continuação\"").size(), emoji);
    return text;
}

// Windows far smaller than the reply, down to a few bytes, so that the window moves and the receiver
// waits for room at every turn; and the window a connection uses, which holds the whole reply.
const std::size_t Windows[] = {16, 61, ArrivingText::DefaultWindowBytes};

void expectSame(const Response& got, const Response& want) {
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.isError, want.isError);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.byref, want.byref);
}

} // namespace

TEST(ReplyStream, AReplySplitAtAnyByteDecodesAsTheWholeDoes) {
    const std::string text = sampleReply();
    const Response whole = decodeResponse(text);
    ASSERT_EQ(whole.byref.at(0), Variant("\xF0\x9F\x98\x80 ç"));
    for (const std::size_t window : Windows) {
        ReplyStream stream(window); // one stream for every reply, as a connection keeps it
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE("window " + std::to_string(window) + ", cut at byte " + std::to_string(cut));
            stream.begin(text.size());
            ASSERT_TRUE(stream.append(text.data(), cut));
            ASSERT_TRUE(stream.append(text.data() + cut, text.size() - cut));
            expectSame(stream.finish(), whole);
        }
    }
}

TEST(ReplyStream, AReplyInSingleBytesDecodesAsTheWholeDoes) {
    const std::string text = sampleReply();
    for (const std::size_t window : Windows) {
        ReplyStream stream(window); // the decoder waits for every byte
        stream.begin(text.size());
        for (const char& c : text) {
            ASSERT_TRUE(stream.append(&c, 1));
        }
        expectSame(stream.finish(), decodeResponse(text));
    }
}

TEST(ReplyStream, ANumberLongerThanTheWindowIsReadWhole) {
    // Digits that fill the window many times over, then a reply that fits it again.
    std::string text = sampleReply();
    text.replace(text.find("-50000500.0"), 11, "-50000500." + std::string(200, '0') + "1e-0");
    ReplyStream stream(16);
    for (const std::string& reply : {text, sampleReply()}) {
        stream.begin(reply.size());
        ASSERT_TRUE(stream.append(reply.data(), reply.size()));
        expectSame(stream.finish(), decodeResponse(reply));
    }
}

TEST(ReplyStream, AReplyCutShortIsAWireErrorAndTheStreamGoesOn) {
    const std::string text = sampleReply();
    ReplyStream stream(16);
    for (const std::size_t arrived : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
        stream.begin(text.size());
        ASSERT_TRUE(stream.append(text.data(), arrived));
        EXPECT_THROW(stream.finish(), EWireError) << "after " << arrived << " bytes";
    }
    // Begun again without being finished: the abandoned reply is dropped.
    stream.begin(text.size());
    ASSERT_TRUE(stream.append(text.data(), 10));
    stream.begin(text.size());
    ASSERT_TRUE(stream.append(text.data(), text.size()));
    expectSame(stream.finish(), decodeResponse(text));
}

TEST(ReplyStream, BytesBeyondTheAnnouncedLengthAreRefused) {
    const std::string text = sampleReply();
    ReplyStream stream;
    stream.begin(text.size() - 1);
    EXPECT_FALSE(stream.append(text.data(), text.size()));
    EXPECT_THROW(stream.finish(), EWireError);
}

TEST(ReplyStream, MalformedBytesFailAsTheyDoWhole) {
    // Faults far beyond the first window, the message naming the same position; the bytes after a fault
    // still taken in although no one reads them, and the stream good for the next reply.
    std::string control = sampleReply();
    control[control.find("Balan") + 5] = '\x01';
    std::string number = sampleReply();
    number.replace(number.find("29"), 2, "029");
    std::string cut = sampleReply();
    cut.resize(cut.rfind(']'));
    ReplyStream stream(16);
    for (const std::string& text : {control, number, cut}) {
        stream.begin(text.size());
        ASSERT_TRUE(stream.append(text.data(), text.size()));
        try {
            stream.finish();
            ADD_FAILURE() << "decoded " << text;
        } catch (const EWireError& streamed) {
            try {
                decodeResponse(text);
                ADD_FAILURE() << "decoded whole " << text;
            } catch (const EWireError& whole) {
                EXPECT_STREQ(streamed.what(), whole.what());
            }
        }
    }
    const std::string text = sampleReply();
    stream.begin(text.size());
    ASSERT_TRUE(stream.append(text.data(), text.size()));
    expectSame(stream.finish(), decodeResponse(text));
}
