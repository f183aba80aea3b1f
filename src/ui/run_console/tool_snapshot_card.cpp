/*
 * Shows a snapshot's title and subtitle beside a toggle, with a read-only JSON view of its tools
 * below. The toggle and outside callers both go through setExpanded(), which makes the view when
 * needed, shows or hides it and swaps the icon. Once built the view is kept, so later toggles
 * change only its visibility.
 */
#include "ui/run_console/tool_snapshot_card.h"

#include "models/json_support.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ToolSnapshotCard::ToolSnapshotCard(ExecutionHistoryController::SnapshotCard card, QWidget *parent)
    : QFrame(parent)
    , m_card(std::move(card))
{
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto *row = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    auto *title = new ElidedLabel(m_card.title, this);
    title->setTextStyle({13, QFont::DemiBold, ThemeRole::onSurface});
    texts->addWidget(title);
    auto *subtitle = new TextBlock(this);
    subtitle->setTextStyle({12, QFont::Normal, ThemeRole::onSurfaceVariant});
    subtitle->setMaximumLines(2);
    subtitle->setText(m_card.subtitle);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    m_toggle = new QToolButton(this);
    m_toggle->setAutoRaise(true);
    m_toggle->setIcon(PaneFonts::icon(u"expand_more"_s, ThemeRole::onSurfaceVariant));
    m_toggle->setToolTip(u"Show tools"_s);
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    column->addLayout(row);
    // Reads m_expanded at the click, so the toggle stays right after setExpanded() was called from
    // elsewhere.
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

void ToolSnapshotCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // m_code doubles as the mark that the view exists. Collapsing a card that was never opened
    // leaves it null, hence the second test below.
    if (expanded && !m_code) {
        m_code = new QPlainTextEdit(this);
        m_code->setReadOnly(true);
        m_code->setFont(PaneFonts::monospace(12));
        m_code->setPlainText(dumpPretty(jsonArray(m_card.tools)));
        m_code->setMinimumHeight(160);
        // layout() is the outer column from the constructor, so the view lands below the title
        // row.
        layout()->addWidget(m_code);
    }
    if (m_code) {
        m_code->setVisible(expanded);
    }
    m_toggle->setIcon(PaneFonts::icon(expanded ? u"expand_less"_s : u"expand_more"_s,
                                      ThemeRole::onSurfaceVariant));
}

} // namespace tovrin::ui
