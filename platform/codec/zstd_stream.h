#pragma once
// zstd compression of a message while it is written, and its decompression while it arrives: neither
// side holds the whole message in either form, only a block at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace dimesc::net {

// Where the bytes a stream produces go, a block at a time.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

class ZstdEncoder {
  public:
    // A fast level: the point is fewer bytes on a slow link, not the smallest file.
    static constexpr int FastLevel = 1;

    explicit ZstdEncoder(int level = FastLevel);
    ~ZstdEncoder();
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    // Compresses `text`, giving out what is ready; some of it may stay inside until finish().
    void write(std::string_view text, const ByteSink& out);
    // Ends the frame and gives out the rest; afterwards the encoder starts a new frame.
    void finish(const ByteSink& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

class ZstdDecoder {
  public:
    ZstdDecoder();
    ~ZstdDecoder();
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    // Forgets a stream left unfinished, for a new one.
    void reset();
    // Decompresses `data` and gives out the plain bytes. Raises EWireError (Syntax) for bytes that
    // are not a zstd stream, or a corrupt one.
    void write(const char* data, std::size_t size, const ByteSink& out);
    // The compressed bytes have ended: raises EWireError (Syntax) when they ended inside a frame.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace dimesc::net
