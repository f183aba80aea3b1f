#pragma once

#include "controllers/codegen/codegen_console_panel_controller.h"
#include "models/message.h"

#include <QList>
#include <QScrollArea>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin::ui {

class RoundedBox;
class TextBlock;

// The codegen console's chat: one bubble per message (tool events left in a folded collapsible
// text, the person's messages right in the highlight colour, the others left and muted), then,
// while an action runs, the live row: the streamed thinking (italic) above the streamed reply,
// or "Thinking…" with a spinner before any text arrives. Bubbles are kept by position and only
// changed where their message changed, so a folded or unfolded tool event and a selection
// survive a redraw; a reply that only grew gets its new tail. Text is selectable.
class CodegenChatView final : public QScrollArea
{
    Q_OBJECT

public:
    // The widest a bubble may be, as a share of the window's width.
    static constexpr double kMaxBubbleShare = 0.70;

    explicit CodegenChatView(QWidget *parent = nullptr);
    ~CodegenChatView() override;

    // The messages to show (tool events already grouped) and, while busy, the live row.
    void setMessages(const QList<Message> &messages, bool busy, const CodegenLiveRow &live);
    // After the next layout, jumps (no animation) to the end and stays there while the content
    // grows, until the reader scrolls up.
    void scrollToEnd();
    bool isAtEnd() const;

    // The bubbles of the messages in order (tests, screenshots).
    QList<QWidget *> bubbles() const;
    // How many bubbles were made so far (tests: a redraw keeps unchanged bubbles).
    int madeCount() const { return m_madeCount; }
    QWidget *liveRow() const { return m_liveRow; }
    // The live row's parts: its bubble and texts, and the "Thinking…" row.
    QWidget *liveBubble() const;
    TextBlock *liveThinking() const { return m_liveThinking; }
    TextBlock *liveText() const { return m_liveText; }
    QWidget *thinkingRow() const { return m_thinkingRow; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Bubble;

    int maxBubbleWidth() const;
    void fitLiveWidth();

    QWidget *m_content;
    QVBoxLayout *m_column;
    QWidget *m_liveRow;
    QStackedWidget *m_liveStack;
    RoundedBox *m_liveBox;
    TextBlock *m_liveThinking;
    TextBlock *m_liveText;
    QWidget *m_thinkingRow;
    QList<Bubble *> m_bubbles;
    bool m_stickToEnd = true;
    int m_madeCount = 0;
};

} // namespace tovrin::ui
