#include "platform/ui/basics.h"

namespace dimesc::ui {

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

void Abort() {
    throw EAbort();
}

} // namespace dimesc::ui
