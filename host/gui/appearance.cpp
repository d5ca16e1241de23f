/*
 * Translates the toolkit's text, positions, colours, fonts and glyph names into Qt values. An
 * invalid QColor from colorOf means that no colour was asked for, and applyBackground then puts
 * the application's standard one back. Icons are drawn in code: glyphIcon picks a painter function
 * by name and paintedIcon gives it a transparent canvas. Nothing is cached, so colours follow the
 * current palette, and the pixmaps need a QApplication to exist first.
 */
#include "host/gui/appearance.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <functional>

#include "platform/ui/utf8.h"

namespace dimesc::gui {

QString qtText(std::string_view utf8) {
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string utf8Text(const QString& text) {
    return text.toStdString();
}

// Code points above 0xFFFF take two UTF-16 units: in "a", U+1F600, "b", position 2 becomes 1 + 2 =
// 3.
int utf16Position(std::string_view utf8, int codePoints) {
    const std::u32string points = ui::toCodePoints(utf8);
    // Negative positions are raised to 0 before the cast, which would otherwise make them huge and
    // clamp them to the end of the text.
    const auto count =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(codePoints, 0)), 0, points.size());
    int position = 0;
    for (std::size_t i = 0; i < count; ++i) {
        position += points[i] > 0xFFFF ? 2 : 1;
    }
    return position;
}

QColor colorOf(ui::TColor color) {
    const QPalette palette = QApplication::palette();
    switch (color) {
    case ui::clDefault:
        return {};
    case ui::clWindow:
        return palette.color(QPalette::Base);
    case ui::clWindowText:
        return palette.color(QPalette::Text);
    case ui::clInfoBk:
        return palette.color(QPalette::ToolTipBase);
    case ui::clBtnFace:
        return palette.color(QPalette::Button);
    case ui::cl3DLight:
        return palette.color(QPalette::Midlight);
    case ui::clBlue:
        return QColor(0, 0, 255);
    case ui::clBlack:
        return QColor(0, 0, 0);
    case ui::clWhite:
        return QColor(255, 255, 255);
    case ui::clRed:
        return QColor(255, 0, 0);
    case ui::clGrayText:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case ui::clHighlight:
        return palette.color(QPalette::Highlight);
    }
    // A value that matches no case is treated like clDefault.
    return {};
}

namespace {

const QColor DisabledText(109, 109, 109);

} // namespace

void applyBackground(QWidget& widget, ui::TColor color, bool textArea) {
    QPalette palette = widget.palette();
    const QColor wanted = colorOf(color);
    // Source of the colours to restore: the widget's own palette may still hold one set by an
    // earlier call.
    const QPalette standard = QApplication::palette(&widget);
    // Every colour group alike: a disabled name box keeps its grey, a disabled required field its yellow.
    if (textArea) {
        palette.setColor(QPalette::Base, wanted.isValid() ? wanted : standard.color(QPalette::Base));
        palette.setColor(QPalette::Button, wanted.isValid() ? wanted : standard.color(QPalette::Button));
        // A disabled box still shows what it holds (a name beside its code), greyed but legible.
        palette.setColor(QPalette::Disabled, QPalette::Text, DisabledText);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, DisabledText);
    } else {
        palette.setColor(QPalette::Window, wanted.isValid() ? wanted : standard.color(QPalette::Window));
        // Without a wanted colour the fill is switched off, so the parent's background shows
        // through.
        widget.setAutoFillBackground(wanted.isValid());
    }
    widget.setPalette(palette);
}

// Adding 36, half of 72, rounds the pixel size to the nearest: size 8 gives (768 + 36) / 72 = 11.
// The lower bound of 1 is there because Qt accepts only positive pixel sizes.
QFont fontOf(const ui::TFont& font, const QFont& base) {
    QFont result = base;
    result.setBold(font.Bold);
    // Screens are laid out in pixels for 96 dots per inch; keep their proportions on any screen.
    result.setPixelSize(std::max(1, (font.Size * 96 + 36) / 72));
    // The screens were laid out for a narrow sans-serif face; a condensed one keeps captions and
    // values inside the widths they were given (five digits in a 43-pixel edit, with room around).
    result.setStretch(QFont::Condensed);
    return result;
}

namespace {

// The painters below use fixed coordinates for a 32-pixel square, so changing this alone would
// crop or shrink their drawings within the icon.
constexpr int IconSize = 32;

QIcon paintedIcon(const std::function<void(QPainter&)>& paint) {
    QPixmap pixmap(IconSize, IconSize);
    // A new pixmap has undefined content, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

void paintSearch(QPainter& p) {
    p.setPen(QPen(QColor(40, 70, 120), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(200, 225, 250));
    p.drawEllipse(QPointF(13, 13), 8, 8);
    p.setPen(QPen(QColor(90, 60, 30), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
}

void paintExport(QPainter& p) {
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 3, 17, 25));
    p.setPen(QPen(QColor(150, 150, 150), 1.5));
    for (int y = 9; y <= 21; y += 4) {
        p.drawLine(QPointF(9, y), QPointF(18, y));
    }
    // Drawn after the page so that it covers the page's right edge.
    QPainterPath arrow;
    arrow.moveTo(16, 15);
    arrow.lineTo(23, 15);
    arrow.lineTo(23, 10);
    arrow.lineTo(31, 18);
    arrow.lineTo(23, 26);
    arrow.lineTo(23, 21);
    arrow.lineTo(16, 21);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 110, 30), 1.5));
    p.setBrush(QColor(60, 170, 70));
    p.drawPath(arrow);
}

void paintParams(QPainter& p) {
    p.setPen(QPen(QColor(70, 70, 70), 3, Qt::SolidLine, Qt::RoundCap));
    const int rows[] = {8, 16, 24};
    const int knobs[] = {20, 10, 16};
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(4, rows[i]), QPointF(28, rows[i]));
    }
    p.setPen(QPen(QColor(40, 70, 120), 2));
    p.setBrush(QColor(120, 170, 230));
    // A second loop puts the knobs over the finished lines. The first, centred on (20, 8), spans x
    // 17 to 23 and y 4 to 12.
    for (int i = 0; i < 3; ++i) {
        p.drawRoundedRect(QRectF(knobs[i] - 3, rows[i] - 4, 6, 8), 2, 2);
    }
}

void paintConfirm(QPainter& p) {
    p.setPen(QPen(QColor(30, 140, 40), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
}

void paintCancel(QPainter& p) {
    p.setPen(QPen(QColor(200, 40, 40), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(24, 24));
    p.drawLine(QPointF(24, 8), QPointF(8, 24));
}

void paintPlain(QPainter& p) {
    p.setPen(QPen(QColor(110, 110, 110), 2));
    p.setBrush(QColor(230, 230, 230));
    p.drawRoundedRect(QRectF(6, 6, 20, 20), 4, 4);
}

} // namespace

QIcon glyphIcon(const std::string& glyph) {
    if (glyph == "search") {
        return paintedIcon(paintSearch);
    }
    if (glyph == "export") {
        return paintedIcon(paintExport);
    }
    if (glyph == "params") {
        return paintedIcon(paintParams);
    }
    if (glyph == "confirm") {
        return paintedIcon(paintConfirm);
    }
    if (glyph == "cancel") {
        return paintedIcon(paintCancel);
    }
    // Only an empty name gives no icon; names are compared exactly, so "Search" gets the plain
    // picture.
    return glyph.empty() ? QIcon() : paintedIcon(paintPlain);
}

QString tooltipOf(const std::string& hint) {
    // Without a '|', find returns npos and the whole hint is shown.
    return qtText(hint.substr(0, hint.find('|')));
}

} // namespace dimesc::gui
