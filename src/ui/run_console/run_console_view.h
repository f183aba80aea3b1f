#pragma once

#include "controllers/run_console/console_scroll_rule.h"
#include "controllers/run_console/run_console_model.h"
#include "models/agent.h"
#include "ui/run_console/console_bubble.h"
#include "ui/run_console/console_card_factory.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace tovrin::ui {

// The console band of the Run Console: the agent's messages as a scrolling list of bubbles.
// Bubbles exist only for the items in or near the viewport and are reused as the list scrolls;
// each item's height is kept per width (estimated until the item was laid out) and corrected
// without moving what the user looks at. A refresh re-reads the agent's messages cheaply: only
// items whose messages changed are built again, and a reply that grows only gets its new tail.
// The whole list is one selection: a drag across bubbles selects their text, Ctrl+C and the
// context menu copy it.
class RunConsoleView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    struct Inputs
    {
        std::shared_ptr<Agent> agent;
        bool showMessageTimestamps = false;
        bool autoExpandToolEvents = false;
        ConsoleCardContext cardContext;
    };

    static constexpr int kScrollAnimationMs = 300;

    explicit RunConsoleView(QWidget *parent = nullptr);
    ~RunConsoleView() override;

    // The makers of card bodies; kinds without one show their text. The console starts with the
    // request cards, compiled runs and stock charts.
    void setCardFactory(ConsoleCardFactory factory);
    // Every build of the panel: the agent shown and the display switches.
    void setInputs(Inputs inputs);
    // Reads the agent's messages again (after a run changed them in place).
    void refresh();

    // The centred text shown without an agent or messages; empty while the list shows.
    QString placeholderText() const;
    const RunConsoleModel &model() const { return m_model; }
    // The bubble of item index when it has one.
    ConsoleBubble *bubbleAt(qsizetype index) const;
    QList<ConsoleBubble *> bubbles() const;
    // Where item index lies in the content (its top and height).
    QRect itemRect(qsizetype index) const;
    bool isAtEnd() const;
    bool isScrollAnimating() const;

    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selected text on the clipboard (nothing when nothing is selected).
    void copySelection();

    // Test hooks: bubbles bound to an item, and bubble measurements.
    int bindCount() const { return m_bindCount; }
    int measureCount() const { return m_measureCount; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row;
    struct Point
    {
        quint64 id = 0;
        qsizetype offset = 0;
    };
    struct Anchor
    {
        bool atEnd = true;
        quint64 id = 0;
        int offset = 0;
    };

    void rebuild(bool optionsChanged);
    void syncRows(bool optionsChanged);
    Anchor anchor() const;
    void restore(const Anchor &anchor);
    // Heights, positions and scroll range; then bubbles for the rows in view.
    void relayout(const Anchor &anchor);
    void placeRows();
    void updateRange();
    int estimateHeight(qsizetype index) const;
    void measure(qsizetype index);
    // Binds the rows in or near view and releases the others; true when a height changed.
    bool bindVisible();
    ConsoleBubble *takeBubble();
    void release(Row &row);
    void bind(qsizetype index);
    qsizetype rowAt(int contentY) const;
    int maxScroll() const;
    void runScrollAction(ConsoleScrollRule::Action action);
    void updatePlaceholder();
    void updatePlaceholderColor();
    ConsoleBubble::Options bubbleOptions() const;

    // Selection across items.
    bool isTextItem(qsizetype index) const;
    std::optional<Point> pointAt(QPoint viewportPoint) const;
    void applySelection();
    void applySelection(const Row &row, qsizetype index);
    void showContextMenu(QPoint globalPos);

    RunConsoleModel m_model;
    ConsoleScrollRule m_scrollRule;
    ConsoleCardFactory m_cards;
    Inputs m_inputs;
    std::vector<Row> m_rows;
    std::vector<ConsoleBubble *> m_pool;
    QLabel *m_placeholder;
    QVariantAnimation *m_scrollAnimation;
    bool m_laidOutOnce = false;
    // The console was at its end when its rows were last placed.
    bool m_wasAtEnd = true;
    bool m_pendingJump = false;
    bool m_placing = false;
    bool m_inLayout = false;
    int m_contentHeight = 0;

    std::optional<Point> m_selectionAnchor;
    std::optional<Point> m_selectionFocus;
    bool m_dragging = false;
    bool m_applyingSelection = false;

    int m_bindCount = 0;
    int m_measureCount = 0;
};

} // namespace tovrin::ui
