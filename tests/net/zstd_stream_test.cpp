// Compressing a message while it is written and decompressing it while it arrives, in pieces of any
// size, and the faults of a damaged stream.

#include "platform/codec/wire_error.h"
#include "platform/codec/zstd_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace dimesc::net;
using ::testing::HasSubstr;

namespace {

// Lines like a declaration's: repetitive, not uniform.
std::string sampleText(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "[\"22|" + std::to_string(i * 7919 % 100003) + "|000000" + std::to_string(i) + "|ção\"],";
    }
    return text;
}

std::string compressInPieces(const std::string& text, std::size_t piece) {
    std::string out;
    ZstdEncoder encoder;
    const ByteSink sink = [&out](const char* data, std::size_t size) { out.append(data, size); };
    // An empty text skips the loop, so finish() alone has to produce a valid frame.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        encoder.write(std::string_view(text).substr(at, piece), sink);
    }
    // The encoder may hold back input until now; finish() hands the rest to the sink and ends the
    // frame, without which the decoder reports an interrupted stream.
    encoder.finish(sink);
    return out;
}

std::string decompressInPieces(const std::string& compressed, std::size_t piece) {
    std::string out;
    ZstdDecoder decoder;
    const ByteSink sink = [&out](const char* data, std::size_t size) { out.append(data, size); };
    for (std::size_t at = 0; at < compressed.size(); at += piece) {
        // The last piece is clipped to what is left: 10000 bytes in pieces of 4096 go as 4096,
        // 4096 and 1808.
        decoder.write(compressed.data() + at, std::min(piece, compressed.size() - at), sink);
    }
    // A stream cut short is noticed here, since a single write cannot know that no more bytes will
    // come.
    decoder.finish();
    return out;
}

TEST(ZstdStream, ATextComesBackWholeWhateverThePiecesItTravelsIn) {
    const std::string text = sampleText(60000); // a few megabytes: many blocks on both sides
    const std::size_t pieces[] = {1, 7, 4096, 1 << 20, text.size()};
    const std::string reference = compressInPieces(text, text.size());
    EXPECT_LT(reference.size(), text.size() / 4) << "a repetitive page shrinks";
    for (const std::size_t in : pieces) {
        SCOPED_TRACE(in);
        // One byte at a time means one call per byte, so that case takes just the first 100000
        // bytes. The cut may split a character, which does not matter to a byte stream.
        const std::string compressed =
            in == 1 ? compressInPieces(text.substr(0, 100000), 1) : compressInPieces(text, in);
        const std::string expected = in == 1 ? text.substr(0, 100000) : text;
        EXPECT_EQ(decompressInPieces(compressed, in), expected);
    }
    EXPECT_EQ(decompressInPieces(compressInPieces("", 1), 1), "") << "an empty message is a frame too";
}

TEST(ZstdStream, OneEncoderAndOneDecoderServeMessageAfterMessage) {
    ZstdEncoder encoder;
    ZstdDecoder decoder;
    // Small, large, then one byte: anything left over from the large message would show up in the
    // last one.
    for (const std::string& text : {sampleText(10), sampleText(20000), std::string("x")}) {
        std::string compressed;
        encoder.write(text, [&](const char* d, std::size_t n) { compressed.append(d, n); });
        encoder.finish([&](const char* d, std::size_t n) { compressed.append(d, n); });
        std::string plain;
        decoder.write(compressed.data(), compressed.size(),
                      [&](const char* d, std::size_t n) { plain.append(d, n); });
        decoder.finish();
        EXPECT_EQ(plain, text);
    }
    // A stream abandoned half-way does not spoil the next one once reset.
    const std::string half = compressInPieces(sampleText(100), 64);
    // The decoder stops inside a frame with no finish(), so the next message depends on reset() to
    // drop that state.
    decoder.write(half.data(), half.size() / 2, [](const char*, std::size_t) {});
    decoder.reset();
    std::string plain;
    const std::string whole = compressInPieces("de novo", 64);
    decoder.write(whole.data(), whole.size(), [&](const char* d, std::size_t n) { plain.append(d, n); });
    decoder.finish();
    EXPECT_EQ(plain, "de novo");
}

TEST(ZstdStream, ADamagedStreamIsAWireError) {
    const std::string good = compressInPieces(sampleText(5000), 1 << 16);
    std::string flipped = good;
    // XOR with a value other than zero changes the byte for certain, and the middle of the stream
    // is well past the frame's header.
    flipped[flipped.size() / 2] ^= 0x5a;
    const struct {
        const char* what;
        std::string bytes;
        const char* mentions;
    } cases[] = {
        {"not zstd", R"({"jsonrpc":"2.0"})", "resposta comprimida (zstd) inválida"},
        {"a byte changed", flipped, "resposta comprimida (zstd) inválida"},
        {"cut short", good.substr(0, good.size() - 3), "interrompida antes do fim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            decompressInPieces(c.bytes, 4096);
            // FAIL() returns from the test and throws nothing, so the handler below cannot swallow
            // it.
            FAIL() << "no error";
        } catch (const EWireError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.mentions));
        }
    }
}

} // namespace
