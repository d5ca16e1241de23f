#pragma once
// How the toolkit's looks become Qt's: colours, fonts, the glyphs of the flat buttons, and the text
// conversions between UTF-8 (the toolkit) and QString.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <string>
#include <string_view>

#include "platform/ui/basics.h"

class QWidget;

namespace dimesc::gui {

QString qtText(std::string_view utf8);
std::string utf8Text(const QString& text);

// The UTF-16 position in `utf8` of the code point at `codePoints` (edits count code points).
int utf16Position(std::string_view utf8, int codePoints);

// The colour the toolkit's name stands for; invalid for clDefault (the widget keeps its own).
QColor colorOf(ui::TColor color);

// Paints the background of a widget in the control's colour: the text area of an edit or a list,
// the face of a panel, a group or a form.
void applyBackground(QWidget& widget, ui::TColor color, bool textArea);

// The toolkit's font (point size as designed for 96 dots per inch) over the widget's base font.
QFont fontOf(const ui::TFont& font, const QFont& base);

// The icon of a flat button's glyph ("search", "export", "params", "confirm", "cancel"); a glyph
// without a picture of its own gets a plain one.
QIcon glyphIcon(const std::string& glyph);

// The short part of a hint ("short|long"), shown as the tooltip.
QString tooltipOf(const std::string& hint);

} // namespace dimesc::gui
