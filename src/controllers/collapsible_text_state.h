#pragma once

#include <QPointF>
#include <QString>

#include <optional>

namespace tovrin {

// The rules of a tool-event text that folds to two lines: when it counts as long, its expanded
// flag across rebuilds, and which press and release on the text make a click that collapses it.
class CollapsibleTextState final
{
public:
    static constexpr int kCollapsedLines = 2;
    static constexpr int kMaxShortGraphemes = 240;
    // Farthest a release may land from its press, in logical pixels, and still be a click.
    static constexpr double kClickSlop = 6.0;

    explicit CollapsibleTextState(bool initiallyExpanded = false);

    // More than two lines (split at every line end, nothing dropped) or more than 240
    // user-perceived characters.
    static bool isLong(const QString &text);

    bool expanded() const { return m_expanded; }
    // Called on every rebuild: a changed initial value resets the flag to it, the same value
    // keeps what the user chose.
    void setInitiallyExpanded(bool initiallyExpanded);
    void toggle() { m_expanded = !m_expanded; }

    void press(QPointF position) { m_pressedAt = position; }
    // True when the release ends a click on an expanded text, which then collapses.
    bool release(QPointF position);
    // A press that the pointer gave up (it left, or another gesture took it).
    void cancelPress() { m_pressedAt.reset(); }

private:
    bool m_initiallyExpanded;
    bool m_expanded;
    std::optional<QPointF> m_pressedAt;
};

} // namespace tovrin
