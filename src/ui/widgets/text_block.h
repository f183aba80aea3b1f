#pragma once

#include "ui/widgets/theme_roles.h"

#include <QPointF>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QTextLayout;

namespace tovrin::ui {

// A block of plain text that lays itself out: it wraps at its width, lets the mouse select and
// Ctrl+C copy, can cut the text to a number of lines with an ellipsis, shows an optional link
// line below the text, and grows by appending, re-laying out only the paragraph that changed and
// the ones added. Colours come from the theme in use when it paints.
class TextBlock : public QWidget
{
    Q_OBJECT

public:
    explicit TextBlock(QWidget *parent = nullptr);
    ~TextBlock() override;

    const QString &text() const { return m_text; }
    // Replaces the text; the selection is cleared.
    void setText(const QString &text);
    // Adds text at the end; the selection stays where it is.
    void appendText(const QString &more);

    void setTextStyle(const TextStyle &style);
    const TextStyle &textStyle() const { return m_style; }
    // At most lines lines, the last one ending in an ellipsis when text is cut; 0 shows all.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }
    // True when the maximum number of lines cuts the text at the current width; the whole text
    // is then the block's tooltip, unless the block has a tooltip of its own.
    bool isElided() const;

    // A link on its own line below the text, small and semi-bold in the primary colour; an
    // empty text shows none.
    void setLinkText(const QString &text);
    const QString &linkText() const { return m_linkText; }
    // Where the link is drawn, empty when there is none.
    QRectF linkRect() const;

    // Positions are offsets into the text (UTF-16 code units).
    void setSelection(qsizetype anchor, qsizetype position);
    void clearSelection();
    bool hasSelection() const;
    QString selectedText() const;
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    // The text offset nearest to a point of the widget.
    qsizetype positionAt(QPointF point) const;

    // The width the text needs when it may take up to maxWidth: its widest line, or maxWidth
    // itself once a line wraps (so that laying it out at the answer keeps every line as it was).
    int idealWidth(int maxWidth) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated();
    void selectionChanged();
    // A left press on the text (not on the link), its release, and a press the block lost.
    void textPressed(QPointF position);
    void textReleased(QPointF position);
    void textPressCancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateCutTooltip();
    struct Paragraph;
    struct Layout;

    // Splits the text into paragraphs from the paragraph that starts at from on.
    void splitFrom(qsizetype from) const;
    // Takes the last paragraph off before an append and returns where splitting starts again:
    // a long one laid out keeps all its lines but the last as a piece, otherwise all of it goes.
    qsizetype cutPiece();
    // Splits the text into whole paragraphs again.
    void joinPieces() const;
    // Lays out what is not laid out at width (all of it when the width changed).
    const Layout &layoutAt(qreal width) const;
    void invalidateLayout();
    // Sets the font of the style on every paragraph and lays them out again.
    void applyFont();
    QFont textFont() const;
    QFont linkFont() const;
    qreal lineSpacing() const;
    // Width of the text area at a widget width.
    qreal textWidth(int widgetWidth) const;

    QString m_text;
    TextStyle m_style;
    int m_maximumLines = 0;
    QString m_linkText;
    // The tooltip the block set itself for a cut text.
    QString m_cutTooltip;
    qsizetype m_anchor = -1;
    qsizetype m_position = -1;
    bool m_pressOnText = false;
    bool m_selecting = false;
    QPointF m_pressPoint;
    mutable std::vector<std::unique_ptr<Paragraph>> m_paragraphs;
    // The width the paragraphs were cut into pieces at; negative while none is.
    mutable qreal m_pieceWidth = -1;
    mutable std::unique_ptr<Layout> m_layout;
    // Text heights already measured, by text width.
    mutable std::vector<std::pair<qreal, qreal>> m_heights;
};

} // namespace tovrin::ui
