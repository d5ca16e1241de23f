// The wire's values from any text: a value read is written back and reads as the same value, and every
// fault is an EWireError, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/codec/codec.h"

using dimesc::net::EWireError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dimesc::data::Variant value;
    try {
        value = dimesc::net::decodeValue(text);
    } catch (const EWireError&) {
        return 0;
    }
    // What was read can be written, and reads back as itself.
    const std::string written = dimesc::net::encodeValue(value);
    if (!(dimesc::net::decodeValue(written) == value)) {
        std::abort();
    }
    return 0;
}
