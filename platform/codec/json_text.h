#pragma once
// JSON text, read and written in one pass without an intermediate document: a reply page may be many
// megabytes. Strings are checked to be UTF-8 both ways; plain runs of a string are skipped a block at a
// time. The wire's values are built on these (value_codec.h).

#include "platform/codec/arriving_text.h"
#include "platform/codec/wire_error.h"
#include "platform/data/variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dimesc::net::json {

// Nesting beyond this is refused rather than risking the stack.
inline constexpr int MaxDepth = 64;

// Appends JSON tokens to a text.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    // Raises EWireError (Value) for a text that is not UTF-8.
    void string(std::string_view text);
    void integer(std::int64_t i);
    // A double always shows it is one (50000.0); a non-finite one raises EWireError (Value).
    void real(double d);
    void raw(std::string_view text) { out_ += text; }
    void raw(char c) { out_ += c; }
    std::string& out() { return out_; }

  private:
    void escape(unsigned char c);

    std::string& out_;
};

// Reads JSON tokens from a text. Every fault raises EWireError naming the byte position.
class Reader {
  public:
    using Fault = EWireError::Fault;

    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
    // Reads `part` of `whole`; positions in messages count from the start of the whole.
    Reader(std::string_view whole, std::string_view part)
        : begin_(whole.data()), p_(part.data()), end_(part.data() + part.size()) {}
    // A text still arriving: the reader waits at the end of what has come, and gives up what it has
    // read, so that the text's window may move; position() and current() are then good only until the
    // next read.
    explicit Reader(ArrivingText& source) : source_(&source) {}

    [[noreturn]] void fail(Fault fault, const std::string& what) const;

    void skipBlanks();
    // The next character after blanks; the end of the text is a fault.
    char peek();
    void expect(char c);
    // True and consumed when the next character is c.
    bool accept(char c);
    void expectEnd();
    // Where the reader stands, after blanks.
    const char* position() {
        skipBlanks();
        return p_;
    }
    const char* current() const { return p_; }

    // Elements of an array: calls item() for each, between the brackets.
    template <class F> void array(F item) {
        expect('[');
        enter();
        if (!accept(']')) {
            do {
                item();
            } while (accept(','));
            expect(']');
        }
        leave();
    }

    // Members of an object: calls member(key) for each, which must read the value.
    template <class F> void object(F member) {
        expect('{');
        enter();
        if (!accept('}')) {
            std::string key;
            do {
                if (peek() != '"') {
                    fail(Fault::Syntax, "esperado o nome de um membro entre aspas");
                }
                key.clear();
                string(key);
                expect(':');
                member(key);
            } while (accept(','));
            expect('}');
        }
        leave();
    }

    void string(std::string& out);
    std::string string();
    // An integer (int64) or a double, as the number is written.
    data::Variant number();
    void literal(std::string_view word);
    // Skips any JSON value, checking it as it goes.
    void skip();

    // Every array and object counts against MaxDepth while it is read.
    void enter();
    void leave() { --depth_; }

  private:
    // Whether `count` bytes are there from p_ on; on a text still arriving, waits for them first.
    bool has(std::size_t count = 1) { return static_cast<std::size_t>(end_ - p_) >= count || arrive(count); }
    bool arrive(std::size_t count);
    unsigned hex4();
    void unescape(std::string& out);
    // The text position of p_.
    std::size_t offset() const { return origin_ + static_cast<std::size_t>(p_ - begin_); }

    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::size_t origin_ = 0; // the text position of begin_: not 0 once an arriving text's window moved
    ArrivingText* source_ = nullptr;
    // The text position of a token being read, whose bytes must stay in the window; none: SIZE_MAX.
    std::size_t pinned_ = SIZE_MAX;
    int depth_ = 0;
};

// The members of one object read so far. A member given twice is a fault naming it and `where`, the
// object with its preposition ("na resposta", "em um campo"): it is never joined to the first nor put in
// its place.
class MemberOnce {
  public:
    MemberOnce(Reader& in, EWireError::Fault fault, std::string_view where)
        : in_(in), fault_(fault), where_(where) {}
    void operator()(const std::string& key);

  private:
    Reader& in_;
    EWireError::Fault fault_;
    std::string_view where_;
    std::unordered_set<std::string> seen_; // a reply may carry many members its reader skips
};

} // namespace dimesc::net::json
