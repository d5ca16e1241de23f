#pragma once
// Small routines of the component library that every screen uses.

#include <cstddef>
#include <string>

#include "platform/data/variant.h"

namespace dimesc::lib {

// True for an empty or all-blank text.
bool EmptyString(const std::string& text);

// A code adjusted to its width: blanks trimmed; an empty result stays empty; otherwise left-padded with
// zeros to the width. A longer code is left as it is.
std::string Ajusta(const std::string& text, std::size_t width);

// Characters (not bytes) of a UTF-8 text: `count` characters from the 1-based position `index`.
std::string Copy(const std::string& text, std::size_t index, std::size_t count);
std::size_t Length(const std::string& text);

// Leading and trailing blanks and control characters removed.
std::string Trim(const std::string& text);

// A decimal whole number; leading and trailing blanks are allowed, anything else raises
// EConvertError "'x' não é um valor inteiro válido.".
long StrToInt(const std::string& text);

class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// First day of the date's month; last day of a month.
data::Date PriDiaMes(const data::Date& date);
data::Date UltDiaMes(int month, int year);

// The data packet inside a server reply ["OK", packet]. A reply ["ERRO", message] raises the message; any
// other shape raises a clear error. The two flags are kept for the callers' sake.
data::Variant CheckResultServ(const data::Variant& reply, bool raiseOnError = true, int mode = 0);

} // namespace dimesc::lib
