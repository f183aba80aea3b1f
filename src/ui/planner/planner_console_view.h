#pragma once

#include "models/planner_console_message.h"

#include <QHash>
#include <QList>
#include <QScrollArea>

#include <functional>

class QVariantAnimation;
class QVBoxLayout;

namespace tovrin::ui {

class PlannerThinkingIndicator;

// The planner console's conversation: one bubble per message (tool events left and muted in a
// collapsible text, the person's messages right in the highlight colour, the planner's left with a
// card per suggestion), then the thinking row while a turn runs. Bubbles are kept per message id
// and only changed where their message changed, so a folded or unfolded tool event and a
// selection survive a redraw. The text of every bubble and card can be selected and copied.
class PlannerConsoleView final : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kScrollAnimationMs = 220;
    // The widest a bubble may be, as a share of the list's width.
    static constexpr double kMaxBubbleShare = 0.72;

    using SuggestionAction = std::function<void(const PlannerSuggestion &suggestion)>;

    explicit PlannerConsoleView(QWidget *parent = nullptr);
    ~PlannerConsoleView() override;

    void setSuggestionActions(SuggestionAction onApply, SuggestionAction onDismiss);
    // The messages to show (tool events already grouped) and whether a turn runs: the thinking
    // row shows and the suggestion buttons are disabled while it does.
    void setMessages(const QList<PlannerConsoleMessage> &messages, bool running);

    // After the next layout, when the list is on screen, glides to its end.
    void scrollToBottom();
    bool isAtEnd() const;
    bool isScrollAnimating() const;

    PlannerThinkingIndicator *thinkingIndicator() const { return m_thinking; }
    // The bubbles in their order (tests).
    QList<QWidget *> bubbles() const;
    // How many bubbles were made so far (tests: a redraw keeps unchanged bubbles).
    int madeCount() const { return m_madeCount; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Bubble;

    void startScroll();
    int maxBubbleWidth() const;

    QWidget *m_content;
    QVBoxLayout *m_column;
    QWidget *m_thinkingRow;
    PlannerThinkingIndicator *m_thinking;
    QVariantAnimation *m_scroll;
    int m_scrollFrom = 0;
    bool m_scrollPending = false;
    bool m_stickToEnd = true;
    SuggestionAction m_onApply;
    SuggestionAction m_onDismiss;
    QHash<QString, Bubble *> m_bubbles;
    QList<Bubble *> m_order;
    int m_madeCount = 0;
};

} // namespace tovrin::ui
