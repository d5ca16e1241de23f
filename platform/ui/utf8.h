#pragma once
// UTF-8 <-> code points for the toolkit: edits count and edit code points. The rules are the text module's.

#include "platform/text/utf8.h"

namespace dimesc::ui {

using text::codePointCount;
using text::toCodePoints;
using text::toUtf8;

} // namespace dimesc::ui
