/*
 * Reads one argument by its position as a text, a date, a number or a delta, or throws an
 * RpcError. The readers all go through expect, which checks that the position exists and that the
 * kind fits; some then apply a rule of their own. Refusals end in refuseArgument, which never
 * returns.
 */
#include "server/methods/arguments.h"

#include "platform/rpc_server/rpc_server.h"
#include "platform/text/utf8.h"
#include "server/texts/texts.h"

#include <cstdio>

namespace dimesc::server {

namespace {

// The reference points into args, so it is good only while that vector is unchanged; deltaArg
// passes it on, the others copy.
const data::Variant& expect(const std::vector<data::Variant>& args, const ArgRef& ref,
                            std::initializer_list<data::Variant::Kind> kinds, std::string_view expected) {
    if (ref.index < 0 || static_cast<std::size_t>(ref.index) >= args.size()) {
        refuseArgument(ref, texts::argumentMissing());
    }
    const data::Variant& value = args[static_cast<std::size_t>(ref.index)];
    for (const data::Variant::Kind kind : kinds) {
        if (value.kind() == kind) {
            return value;
        }
    }
    refuseArgument(ref, texts::argumentOfKind(expected, data::Variant::kindName(value.kind())));
}

} // namespace

void refuseArgument(const ArgRef& ref, const std::string& problem) {
    // Positions count from 0 in the code and from 1 in the message.
    throw net::RpcError(net::rpc_code::InvalidParams,
                        texts::argumentRefused(ref.method, ref.index + 1, ref.meaning, problem));
}

void requireNoControl(const ArgRef& ref, std::string_view text, const std::string& where) {
    const std::size_t at = text::firstControl(text);
    if (at == std::string_view::npos) {
        return;
    }
    char code[8];
    // Through unsigned char first, since a plain char may be signed. A tab gives "U+0009", six
    // characters and the terminator.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
    refuseArgument(ref, texts::argumentHasControl(where, code));
}

std::string textArg(const std::vector<data::Variant>& args, const ArgRef& ref) {
    std::string text = expect(args, ref, {data::Variant::Kind::String}, "texto").asString();
    requireNoControl(ref, text);
    return text;
}

data::Date dateArg(const std::vector<data::Variant>& args, const ArgRef& ref) {
    const data::Date date = expect(args, ref, {data::Variant::Kind::Date}, "uma data").asDate();
    // A value of kind Date may still hold no valid day.
    if (!date.isValid()) {
        refuseArgument(ref, texts::argumentNotADate());
    }
    return date;
}

double numberArg(const std::vector<data::Variant>& args, const ArgRef& ref) {
    // Whole numbers are accepted too and widened to double.
    return expect(args, ref, {data::Variant::Kind::Double, data::Variant::Kind::Integer}, "um número")
        .asDouble();
}

const data::DeltaPacket& deltaArg(const std::vector<data::Variant>& args, const ArgRef& ref) {
    return expect(args, ref, {data::Variant::Kind::Delta}, "um delta de alterações").asDelta();
}

} // namespace dimesc::server
