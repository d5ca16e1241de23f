/*
 * Handles codes, UTF-8 texts, whole numbers, month limits and server replies for the screens. The
 * text routines count characters by walking UTF-8 bytes, so widths and positions hold for accented
 * letters too. Failures come out as exceptions with a message for the user.
 */
#include "platform/library/utils.h"

#include "platform/text/utf8.h"

#include <cctype>
#include <stdexcept>

namespace dimesc::lib {

namespace {

bool isBlankOrControl(unsigned char c) {
    return c <= ' ';
}

// Byte offset of the character at 0-based position `chars`, or text.size() when past the end.
std::size_t byteOffset(const std::string& text, std::size_t chars) {
    // A character is one byte plus the continuation bytes (10xxxxxx) after it, so the offset does
    // not land inside a sequence of valid text.
    std::size_t i = 0;
    while (i < text.size() && chars > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        --chars;
    }
    return i;
}

} // namespace

bool EmptyString(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

std::string Ajusta(const std::string& text, std::size_t width) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    std::string code = text.substr(first, last - first + 1);
    const std::size_t length = Length(code);
    // Width counts characters, not bytes: " 12 " with width 5 becomes "12", then "00012".
    if (length < width) {
        code.insert(0, width - length, '0');
    }
    return code;
}

std::size_t Length(const std::string& text) {
    return text::codePointCount(text);
}

std::string Copy(const std::string& text, std::size_t index, std::size_t count) {
    if (index < 1) {
        index = 1;
    }
    // For "ação", index 2 and count 2: begin is byte 1, the next two characters take 4 bytes, and
    // bytes 1 to 4 give "çã". Both offsets stop at the text's end, so a count that is too large
    // returns what is left.
    const std::size_t begin = byteOffset(text, index - 1);
    const std::size_t end = begin + byteOffset(text.substr(begin), count);
    return text.substr(begin, end - begin);
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlankOrControl(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isBlankOrControl(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

long StrToInt(const std::string& text) {
    const std::string digits = Trim(text);
    std::size_t i = (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
    // At most nine digits after the sign: 999999999 fits even a 32-bit long, so stol below cannot
    // overflow. A lone sign is refused, as no digit follows it.
    const bool valid = i < digits.size() && digits.size() - i <= 9 &&
                       digits.find_first_not_of("0123456789", i) == std::string::npos;
    if (!valid) {
        throw EConvertError("'" + text + "' não é um valor inteiro válido.");
    }
    return std::stol(digits);
}

data::Date PriDiaMes(const data::Date& date) {
    return data::Date{date.year, date.month, 1};
}

data::Date UltDiaMes(int month, int year) {
    return data::Date{year, month, data::daysInMonth(month, year)};
}

data::Variant CheckResultServ(const data::Variant& reply, bool raiseOnError, int /*mode*/) {
    if (!reply.isArray() || reply.asArray().size() != 2) {
        throw std::runtime_error(
            "Resposta inválida do servidor de aplicação: esperado [status, dados], recebido " +
            reply.kindName() + ".");
    }
    const auto& parts = reply.asArray();
    const std::string status = parts[0].asString();
    if (status == "OK") {
        return parts[1];
    }
    // Without raiseOnError the second element is returned whatever the status, so the caller gets
    // an error message as if it were data.
    if (raiseOnError) {
        throw std::runtime_error(status == "ERRO"
                                     ? parts[1].asString()
                                     : "Status desconhecido do servidor de aplicação: " + status);
    }
    return parts[1];
}

} // namespace dimesc::lib
