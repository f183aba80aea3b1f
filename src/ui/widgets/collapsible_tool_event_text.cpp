#include "ui/widgets/collapsible_tool_event_text.h"

#include "ui/widgets/text_block.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

CollapsibleToolEventText::CollapsibleToolEventText(QWidget *parent)
    : QWidget(parent)
    , m_block(new TextBlock(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_block);
    connect(m_block, &TextBlock::linkActivated, this, &CollapsibleToolEventText::toggle);
    connect(m_block, &TextBlock::textPressed, this, [this](QPointF at) {
        if (m_long && m_state.expanded()) {
            m_state.press(at);
        }
    });
    connect(m_block, &TextBlock::textReleased, this, [this](QPointF at) {
        if (m_state.release(at)) {
            m_block->clearSelection();
            refresh();
            Q_EMIT expandedChanged(false);
        }
    });
    connect(m_block, &TextBlock::textPressCancelled, this, [this] { m_state.cancelPress(); });
    refresh();
}

void CollapsibleToolEventText::setText(const QString &text)
{
    if (text == m_block->text()) {
        return;
    }
    m_block->setText(text);
    m_long = CollapsibleTextState::isLong(text);
    refresh();
}

void CollapsibleToolEventText::setTextStyle(const TextStyle &style)
{
    m_block->setTextStyle(style);
}

void CollapsibleToolEventText::setInitiallyExpanded(bool initiallyExpanded)
{
    m_state.setInitiallyExpanded(initiallyExpanded);
    refresh();
}

void CollapsibleToolEventText::setExpanded(bool expanded)
{
    if (expanded != m_state.expanded()) {
        toggle();
    }
}

void CollapsibleToolEventText::toggle()
{
    m_state.toggle();
    refresh();
    Q_EMIT expandedChanged(m_state.expanded());
}

void CollapsibleToolEventText::refresh()
{
    const bool collapsed = m_long && !m_state.expanded();
    m_block->setMaximumLines(collapsed ? CollapsibleTextState::kCollapsedLines : 0);
    m_block->setLinkText(!m_long ? QString() : collapsed ? u"Show more"_s : u"Show less"_s);
    updateGeometry();
}

} // namespace tovrin::ui
