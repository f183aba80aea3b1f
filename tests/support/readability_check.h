#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tovrin::test {

// The colours of a run of text as a picture shows them: the colour behind it (the area's most
// common colour) and the colour it is painted with (the strongest colour that the text's full
// strokes share).
struct InkColours
{
    QColor background;
    QColor ink;
    double contrast = 1.0;
};

// Judges what a user can read on a photographed window, for every visible control under a root
// widget:
// - fit: a control's text fits its box, or is cut with an ellipsis and carries the whole text as
//   its tooltip; no control is cut by a box around it other than a scrolling viewport;
// - overlap: no two visible controls cover one another;
// - contrast: in the picture, the text's colour against the colour behind it reaches 4.5 : 1, or
//   3 : 1 for bold text of 14 pt or more; the marks of radio buttons and check boxes stand out
//   from what is around them by 3 : 1; disabled controls are exempt;
// - no pane but a list, table or text editor scrolls sideways.
// Rows of lists, trees and tables are judged on contrast. Web views are left out: their pages
// are the agents' own.
class ReadabilityCheck final
{
public:
    // image is the window's picture as WidgetScreenshot takes it (logical pixels times the
    // window's device pixel ratio).
    ReadabilityCheck(const QWidget *window, QImage image);

    // Every problem under root (root included), one line each, naming the control and its text.
    QStringList problemsUnder(const QWidget *root) const;

    // The whole texts of the visible controls under root that show them cut short (an
    // ellipsis, or fewer lines), as the check allows when the whole text is the tooltip.
    static QStringList elidedUnder(const QWidget *root);

    // The WCAG contrast ratio of two colours, from 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);
    // The colours of a text of about glyphs characters in area (window coordinates); none when
    // the area is empty. The background is the area's most common colour unless given.
    std::optional<InkColours> inkIn(QRect area, qsizetype glyphs,
                                    std::optional<QColor> background = std::nullopt) const;

private:
    const QWidget *m_window;
    QImage m_image;
};

} // namespace tovrin::test
