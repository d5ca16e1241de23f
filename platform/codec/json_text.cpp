#include "platform/codec/json_text.h"

#include "platform/text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dimesc::net::json {

namespace {

// Bytes that end a plain run inside a JSON string: quote, backslash, control characters, and the
// start of a multi-byte sequence (which is checked, then taken as is).
constexpr std::array<bool, 256> makeSpecialTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
    return table;
}
constexpr auto Special = makeSpecialTable();

// Skips the plain bytes from p on, a whole block at a time while the block is plain, so that the long texts
// of a reply page cost little more than a copy.
const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    // Sixteen at a time where the processor has it: as signed bytes, control characters and the bytes
    // from 0x80 on are both below 0x20.
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special =
            _mm_or_si128(_mm_cmplt_epi8(chunk, blank),
                         _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            return p + std::countr_zero(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t special = (word & highs)                           // >= 0x80
                                      | ((word - ones * 0x20) & ~word & highs) // < 0x20
                                      | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'));
        if (special != 0) {
            break;
        }
        p += 8;
    }
    while (p != end && !Special[*p]) {
        ++p;
    }
    return p;
}

// Bytes of the well-formed UTF-8 sequence at p, 0 when it is malformed.
std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    return text::sequenceLength(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
}

} // namespace

// ---- writer ----

void Writer::string(std::string_view text) {
    out_ += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    while ((p = skipPlain(p, end)) != end) {
        if (*p >= 0x80) {
            const std::size_t length = utf8Sequence(p, end);
            if (length == 0) {
                throw EWireError(EWireError::Fault::Value,
                                 "Texto com codificação UTF-8 inválida não pode ser enviado.");
            }
            p += length;
            continue;
        }
        out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        escape(*p);
        run = ++p;
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out_ += '"';
}

void Writer::integer(std::int64_t i) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
    out_.append(buffer, result.ptr);
}

void Writer::real(double d) {
    if (!std::isfinite(d)) {
        throw EWireError(EWireError::Fault::Value, "Número real não finito não pode ser enviado.");
    }
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_ += text;
    // A double always shows it is one, so that 50000.0 comes back as a double.
    if (text.find_first_of(".eE") == std::string_view::npos) {
        out_ += ".0";
    }
}

void Writer::escape(unsigned char c) {
    if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    out_.append(code, sizeof code);
}

// ---- reader ----

void Reader::fail(Fault fault, const std::string& what) const {
    const char* prefix = fault == Fault::Syntax ? "JSON malformado" : "JSON inesperado";
    throw EWireError(fault, std::string(prefix) + " na posição " + std::to_string(offset()) + ": " + what);
}

void Reader::skipBlanks() {
    while (has() && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
        ++p_;
    }
}

char Reader::peek() {
    skipBlanks();
    if (!has()) {
        fail(Fault::Syntax, "fim inesperado do texto");
    }
    return *p_;
}

void Reader::expect(char c) {
    if (peek() != c) {
        fail(Fault::Syntax, std::string("esperado '") + c + "'");
    }
    ++p_;
}

bool Reader::accept(char c) {
    if (peek() == c) {
        ++p_;
        return true;
    }
    return false;
}

void Reader::expectEnd() {
    skipBlanks();
    if (has()) {
        fail(Fault::Syntax, "texto após o fim do valor");
    }
}

bool Reader::arrive(std::size_t count) {
    while (source_ != nullptr) {
        const std::size_t here = offset();
        const std::size_t known = origin_ + static_cast<std::size_t>(end_ - begin_);
        const ArrivingText::Span span = source_->waitBeyond(std::min(here, pinned_), known);
        begin_ = span.data;
        origin_ = span.offset;
        p_ = begin_ + (here - origin_);
        end_ = begin_ + span.size;
        if (static_cast<std::size_t>(end_ - p_) >= count) {
            return true;
        }
        if (span.offset + span.size == known) {
            return false; // the text ended short of that
        }
    }
    return false;
}

void Reader::enter() {
    if (++depth_ > MaxDepth) {
        fail(Fault::Syntax, "aninhamento profundo demais");
    }
}

void Reader::string(std::string& out) {
    expect('"');
    const auto* p = reinterpret_cast<const unsigned char*>(p_);
    const auto* end = reinterpret_cast<const unsigned char*>(end_);
    const auto* run = p;
    // Waits until `count` bytes are there from p on. The plain run so far goes into `out` first: on a
    // text still arriving the bytes may move.
    const auto more = [&](std::size_t count) {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        p_ = reinterpret_cast<const char*>(p);
        const bool there = has(count);
        p = run = reinterpret_cast<const unsigned char*>(p_);
        end = reinterpret_cast<const unsigned char*>(end_);
        return there;
    };
    while (true) {
        p = skipPlain(p, end);
        if (p == end) {
            if (!more(1)) {
                fail(Fault::Syntax, "texto sem aspas de fechamento");
            }
            continue;
        }
        if (*p == '"') {
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            p_ = reinterpret_cast<const char*>(p + 1);
            return;
        }
        if (*p >= 0x80) {
            if (end - p < 4) {
                more(4); // a sequence whose last bytes may be still to come
            }
            const std::size_t length = utf8Sequence(p, end);
            if (length == 0) {
                p_ = reinterpret_cast<const char*>(p);
                fail(Fault::Syntax, "texto com codificação UTF-8 inválida");
            }
            p += length;
            continue;
        }
        if (*p < 0x20) {
            p_ = reinterpret_cast<const char*>(p);
            fail(Fault::Syntax, "caractere de controle sem escape em um texto");
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        p_ = reinterpret_cast<const char*>(p + 1);
        unescape(out);
        p = reinterpret_cast<const unsigned char*>(p_);
        end = reinterpret_cast<const unsigned char*>(end_);
        run = p;
    }
}

std::string Reader::string() {
    std::string out;
    string(out);
    return out;
}

void Reader::skip() {
    switch (peek()) {
    case '"':
        string();
        break;
    case '[':
        array([&] { skip(); });
        break;
    case '{':
        object([&](const std::string&) { skip(); });
        break;
    case 't':
        literal("true");
        break;
    case 'f':
        literal("false");
        break;
    case 'n':
        literal("null");
        break;
    default:
        number();
    }
}

void Reader::literal(std::string_view word) {
    if (!has(word.size()) || std::string_view(p_, word.size()) != word) {
        fail(Fault::Syntax, "valor desconhecido");
    }
    p_ += word.size();
}

unsigned Reader::hex4() {
    if (!has(4)) {
        fail(Fault::Syntax, "escape \\u incompleto");
    }
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p_++;
        code <<= 4;
        if (c >= '0' && c <= '9') {
            code |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            code |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            code |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            --p_;
            fail(Fault::Syntax, "escape \\u com dígito hexadecimal inválido");
        }
    }
    return code;
}

// After a backslash.
void Reader::unescape(std::string& out) {
    if (!has()) {
        fail(Fault::Syntax, "escape incompleto");
    }
    const char c = *p_++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out += c;
        return;
    case 'b':
        out += '\b';
        return;
    case 'f':
        out += '\f';
        return;
    case 'n':
        out += '\n';
        return;
    case 'r':
        out += '\r';
        return;
    case 't':
        out += '\t';
        return;
    case 'u':
        break;
    default:
        --p_;
        fail(Fault::Syntax, "escape desconhecido");
    }
    unsigned code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) {
        fail(Fault::Syntax, "escape \\u de surrogate baixo isolado");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (!has(2) || p_[0] != '\\' || p_[1] != 'u') {
            fail(Fault::Syntax, "escape \\u de surrogate alto sem par");
        }
        p_ += 2;
        const unsigned low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) {
            fail(Fault::Syntax, "escape \\u de surrogate alto sem par");
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    text::appendUtf8(out, code);
}

data::Variant Reader::number() {
    skipBlanks();
    // The whole number stays in the window while its digits arrive: it is converted in one piece. Its
    // parts are text positions, since the window may move under it.
    const std::size_t start = offset();
    pinned_ = start;
    struct Unpin {
        std::size_t& pinned;
        ~Unpin() { pinned = SIZE_MAX; }
    } unpin{pinned_};
    const auto restart = [&] { p_ = begin_ + (start - origin_); };
    const auto digits = [this] {
        std::size_t count = 0;
        while (has() && *p_ >= '0' && *p_ <= '9') {
            ++p_;
            ++count;
        }
        return count;
    };
    if (has() && *p_ == '-') {
        ++p_;
    }
    const std::size_t intStart = offset();
    const std::size_t intDigits = digits();
    if (intDigits == 0) {
        restart();
        fail(Fault::Syntax, "valor desconhecido");
    }
    if (begin_[intStart - origin_] == '0' && intDigits > 1) {
        restart();
        fail(Fault::Syntax, "número com zero à esquerda");
    }
    bool isReal = false;
    if (has() && *p_ == '.') {
        ++p_;
        isReal = true;
        if (digits() == 0) {
            fail(Fault::Syntax, "número sem dígitos após o ponto");
        }
    }
    if (has() && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        isReal = true;
        if (has() && (*p_ == '+' || *p_ == '-')) {
            ++p_;
        }
        if (digits() == 0) {
            fail(Fault::Syntax, "número sem dígitos no expoente");
        }
    }
    const char* first = begin_ + (start - origin_);
    if (isReal) {
        double d = 0;
        const auto result = std::from_chars(first, p_, d);
        if (result.ec != std::errc() || !std::isfinite(d)) {
            restart();
            fail(Fault::Value, "número real fora do intervalo");
        }
        return d;
    }
    std::int64_t i = 0;
    const auto result = std::from_chars(first, p_, i);
    if (result.ec != std::errc()) {
        restart();
        fail(Fault::Value, "número inteiro fora do intervalo");
    }
    return i;
}

void MemberOnce::operator()(const std::string& key) {
    if (!seen_.insert(key).second) {
        in_.fail(fault_, "membro '" + key + "' repetido " + std::string(where_));
    }
}

} // namespace dimesc::net::json
