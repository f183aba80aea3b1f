#pragma once

#include "controllers/run_console/run_console_rules.h"
#include "models/message.h"
#include "ui/run_console/console_card_factory.h"

#include <QWidget>

namespace tovrin::ui {

class CollapsibleToolEventText;
class TextBlock;
class WaitingEllipsis;

// One item of the Run Console: a rounded bubble with the message's body and, below it, the
// usage and time captions. The console reuses bubbles: bind gives one another item.
class ConsoleBubble final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool showTimestamp = false;
        bool autoExpandToolEvents = false;
        const ConsoleCardFactory *cards = nullptr;
        ConsoleCardContext cardContext;
    };

    explicit ConsoleBubble(QWidget *parent = nullptr);

    // Shows message with the body of kind; a collapsible text starts again at its initial state.
    void bind(quint64 itemId, const Message &message, ConsoleBodyKind kind, const Options &options);
    // The item's text grew by tail; only the body's last paragraph is laid out again. False
    // when the body cannot grow in place (it must be bound anew).
    bool appendText(QStringView tail);
    // Unfolds or folds a collapsible body (the choice the user made earlier for this item).
    void setExpanded(bool expanded);

    quint64 itemId() const { return m_itemId; }
    ConsoleBodyKind bodyKind() const { return m_kind; }
    bool isUser() const { return m_isUser; }
    QWidget *body() const { return m_body; }
    // The text of a text body, null for dots and cards.
    TextBlock *textBlock() const { return m_text; }
    CollapsibleToolEventText *collapsible() const { return m_collapsible; }
    WaitingEllipsis *waitingDots() const { return m_dots; }
    TextBlock *usageCaption() const { return m_usage; }
    TextBlock *timeCaption() const { return m_time; }

    // The largest share of the console's width the bubble may take.
    static double maxWidthFraction(ConsoleBodyKind kind);
    // The console's margin at each side of its bubbles.
    static constexpr int kSideMargin = 16;
    // The bubble's size in a console viewport of that width.
    QSize sizeFor(int viewportWidth) const;
    // The gap below the bubble.
    int gapBelow() const;

Q_SIGNALS:
    // The body changed its height on its own (a collapsible text folded or unfolded, a card
    // laid out).
    void heightChanged();
    void expandedChanged(bool expanded);
    // The selection of the text body changed.
    void textSelectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isCompact() const;
    QMargins padding() const;
    // The widest the content may be; text is laid out at this width whatever the bubble's.
    int innerMaxWidth(int viewportWidth) const;
    int contentWidth(int viewportWidth) const;
    int bodyHeight(int width) const;
    void setBody(QWidget *body);
    void placeChildren();

    quint64 m_itemId = 0;
    ConsoleBodyKind m_kind = ConsoleBodyKind::plainText;
    bool m_isUser = false;
    QWidget *m_body = nullptr;
    TextBlock *m_text = nullptr;
    CollapsibleToolEventText *m_collapsible = nullptr;
    WaitingEllipsis *m_dots = nullptr;
    TextBlock *m_usage;
    TextBlock *m_time;
    // The width the content is laid out at, from the last sizeFor.
    mutable int m_layoutWidth = 0;
};

} // namespace tovrin::ui
