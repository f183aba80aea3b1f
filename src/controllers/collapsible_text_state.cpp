#include "controllers/collapsible_text_state.h"

#include "controllers/run_console/parsed_tool_event.h"

#include <QLineF>
#include <QTextBoundaryFinder>

namespace tovrin {

namespace {

// Counts grapheme clusters, stopping once the count passes limit.
int graphemesUpTo(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0 && count <= limit) {
        ++count;
    }
    return count;
}

} // namespace

CollapsibleTextState::CollapsibleTextState(bool initiallyExpanded)
    : m_initiallyExpanded(initiallyExpanded)
    , m_expanded(initiallyExpanded)
{
}

bool CollapsibleTextState::isLong(const QString &text)
{
    if (ParsedToolEvent::splitLines(text).size() > kCollapsedLines) {
        return true;
    }
    // Every cluster holds at least one code unit, so a short text in units is short.
    return text.size() > kMaxShortGraphemes
           && graphemesUpTo(text, kMaxShortGraphemes) > kMaxShortGraphemes;
}

void CollapsibleTextState::setInitiallyExpanded(bool initiallyExpanded)
{
    if (initiallyExpanded != m_initiallyExpanded) {
        m_initiallyExpanded = initiallyExpanded;
        m_expanded = initiallyExpanded;
    }
}

bool CollapsibleTextState::release(QPointF position)
{
    const std::optional<QPointF> pressedAt = std::exchange(m_pressedAt, std::nullopt);
    if (!pressedAt || !m_expanded || QLineF(*pressedAt, position).length() > kClickSlop) {
        return false;
    }
    m_expanded = false;
    return true;
}

} // namespace tovrin
