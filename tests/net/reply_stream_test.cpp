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
    ReplyStream stream; // one stream for every reply, as a connection keeps it
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        stream.begin(text.size());
        ASSERT_TRUE(stream.append(text.data(), cut));
        ASSERT_TRUE(stream.append(text.data() + cut, text.size() - cut));
        expectSame(stream.finish(), whole);
    }
}

TEST(ReplyStream, AReplyInSingleBytesDecodesAsTheWholeDoes) {
    const std::string text = sampleReply();
    ReplyStream stream;
    stream.begin(text.size());
    for (const char& c : text) {
        ASSERT_TRUE(stream.append(&c, 1));
    }
    expectSame(stream.finish(), decodeResponse(text));
}

TEST(ReplyStream, AReplyCutShortIsAWireErrorAndTheStreamGoesOn) {
    const std::string text = sampleReply();
    ReplyStream stream;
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
    std::string text = sampleReply();
    text[text.find("Balan") + 5] = '\x01'; // a control character inside a text
    ReplyStream stream;
    stream.begin(text.size());
    ASSERT_TRUE(stream.append(text.data(), text.size()));
    try {
        stream.finish();
        FAIL() << "decoded";
    } catch (const EWireError& streamed) {
        try {
            decodeResponse(text);
            FAIL() << "decoded whole";
        } catch (const EWireError& whole) {
            EXPECT_STREQ(streamed.what(), whole.what());
        }
    }
}
