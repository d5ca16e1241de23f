#include "platform/codec/zstd_stream.h"

#include "platform/codec/wire_error.h"

#include <zstd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace dimesc::net {

namespace {

[[noreturn]] void corrupt(std::size_t code) {
    throw EWireError(EWireError::Fault::Syntax,
                     std::string("resposta comprimida (zstd) inválida: ") + ZSTD_getErrorName(code));
}

} // namespace

struct ZstdEncoder::State {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::vector<char> block = std::vector<char>(ZSTD_CStreamOutSize());
    ~State() { ZSTD_freeCCtx(context); }

    // Runs the encoder over `in` with `mode` until it has taken all of it (and, when ending, flushed).
    void drive(ZSTD_inBuffer in, ZSTD_EndDirective mode, const ByteSink& out) {
        for (;;) {
            ZSTD_outBuffer room{block.data(), block.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context, &room, &in, mode);
            if (ZSTD_isError(left)) {
                throw std::runtime_error(std::string("falha ao comprimir a resposta: ") +
                                         ZSTD_getErrorName(left));
            }
            if (room.pos > 0) {
                out(block.data(), room.pos);
            }
            const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) {
                return;
            }
        }
    }
};

ZstdEncoder::ZstdEncoder(int level) : state_(std::make_unique<State>()) {
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    ZSTD_CCtx_setParameter(state_->context, ZSTD_c_compressionLevel, level);
    // The frame's checksum lets the receiver tell a damaged page from a good one.
    ZSTD_CCtx_setParameter(state_->context, ZSTD_c_checksumFlag, 1);
}

ZstdEncoder::~ZstdEncoder() = default;

void ZstdEncoder::write(std::string_view text, const ByteSink& out) {
    state_->drive({text.data(), text.size(), 0}, ZSTD_e_continue, out);
}

void ZstdEncoder::finish(const ByteSink& out) {
    state_->drive({nullptr, 0, 0}, ZSTD_e_end, out);
}

struct ZstdDecoder::State {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<char> block = std::vector<char>(ZSTD_DStreamOutSize());
    bool inFrame = false; // bytes of a frame came that its end has not followed
    ~State() { ZSTD_freeDCtx(context); }
};

ZstdDecoder::ZstdDecoder() : state_(std::make_unique<State>()) {
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
}

ZstdDecoder::~ZstdDecoder() = default;

void ZstdDecoder::reset() {
    ZSTD_DCtx_reset(state_->context, ZSTD_reset_session_only);
    state_->inFrame = false;
}

void ZstdDecoder::write(const char* data, std::size_t size, const ByteSink& out) {
    ZSTD_inBuffer in{data, size, 0};
    // Until the input is taken and the output no longer fills the block: zstd may hold more inside.
    bool full = true;
    while (in.pos < in.size || full) {
        ZSTD_outBuffer room{state_->block.data(), state_->block.size(), 0};
        const std::size_t taken = in.pos;
        const std::size_t hint = ZSTD_decompressStream(state_->context, &room, &in);
        if (ZSTD_isError(hint)) {
            corrupt(hint);
        }
        // A call that moved nothing says nothing of where the stream stands.
        if (in.pos > taken || room.pos > 0) {
            state_->inFrame = hint != 0;
        }
        if (room.pos > 0) {
            out(state_->block.data(), room.pos);
        }
        full = room.pos == room.size;
    }
}

void ZstdDecoder::finish() {
    if (state_->inFrame) {
        throw EWireError(EWireError::Fault::Syntax, "resposta comprimida (zstd) interrompida antes do fim");
    }
}

} // namespace dimesc::net
