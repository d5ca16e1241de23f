/*
 * Maps the toolkit's enum values to the text of their identifiers by plain switches, and throws
 * the silent abort. The returned pointers are string literals, so they stay valid for the whole
 * run and must not be freed. A value outside its enum yields "?" instead of a null pointer, so the
 * result can go straight into a log line.
 */
#include "platform/ui/basics.h"

namespace dimesc::ui {

// There is no default label, so a compiler with switch warnings can point out a colour added to
// the enum but not here.
const char* colorName(TColor color) {
    switch (color) {
    case clDefault:
        return "clDefault";
    case clWindow:
        return "clWindow";
    case clWindowText:
        return "clWindowText";
    case clInfoBk:
        return "clInfoBk";
    case clBtnFace:
        return "clBtnFace";
    case cl3DLight:
        return "cl3DLight";
    case clBlue:
        return "clBlue";
    case clBlack:
        return "clBlack";
    case clWhite:
        return "clWhite";
    case clRed:
        return "clRed";
    case clGrayText:
        return "clGrayText";
    case clHighlight:
        return "clHighlight";
    }
    return "?";
}

const char* cursorName(TCursor cursor) {
    switch (cursor) {
    case crDefault:
        return "crDefault";
    case crHourGlass:
        return "crHourGlass";
    }
    return "?";
}

// The scope is left out: Property::Geometry gives "Geometry". A new property needs a case here,
// else it is reported as "?".
const char* propertyName(Property property) {
    switch (property) {
    case Property::Enabled:
        return "Enabled";
    case Property::Visible:
        return "Visible";
    case Property::Color:
        return "Color";
    case Property::Geometry:
        return "Geometry";
    case Property::TabOrder:
        return "TabOrder";
    case Property::TabStop:
        return "TabStop";
    case Property::Hint:
        return "Hint";
    case Property::ShowHint:
        return "ShowHint";
    case Property::Caption:
        return "Caption";
    case Property::Font:
        return "Font";
    case Property::Parent:
        return "Parent";
    case Property::Text:
        return "Text";
    case Property::Selection:
        return "Selection";
    case Property::MaxLength:
        return "MaxLength";
    case Property::ReadOnly:
        return "ReadOnly";
    case Property::EditMask:
        return "EditMask";
    case Property::Items:
        return "Items";
    case Property::ItemIndex:
        return "ItemIndex";
    case Property::Checked:
        return "Checked";
    case Property::Position:
        return "Position";
    case Property::Glyph:
        return "Glyph";
    case Property::Flat:
        return "Flat";
    case Property::Repaint:
        return "Repaint";
    case Property::Focus:
        return "Focus";
    case Property::Active:
        return "Active";
    case Property::WindowState:
        return "WindowState";
    case Property::Modal:
        return "Modal";
    case Property::Close:
        return "Close";
    case Property::Created:
        return "Created";
    case Property::Destroyed:
        return "Destroyed";
    case Property::Cursor:
        return "Cursor";
    }
    return "?";
}

// EAbort derives from std::exception but not from std::runtime_error, so a handler for
// std::exception placed before one for EAbort would take the abort for an ordinary error.
void Abort() {
    throw EAbort();
}

} // namespace dimesc::ui
