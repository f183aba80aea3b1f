/*
 * Shows a collapsible section as either a summary line or a column of rows. A click on the header
 * only calls the flip callback; the owner answers with setContent(), which sets the arrow, updates
 * the rows and swaps the two bodies. If that call changed the expanded state, the body now visible
 * fades in through a temporary opacity effect.
 */
#include "ui/planner/tool_section.h"

#include "ui/widgets/section_header.h"
#include "ui/widgets/theme_roles.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kFadeMs = 160;

} // namespace

ToolSection::ToolSection(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header = new SectionHeader(title);
    m_header->setObjectName(u"tools.section.header"_s);
    m_header->setCollapsed(true);
    column->addWidget(m_header);
    m_summary =
        styledLabel({}, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, nullptr);
    m_summary->setObjectName(u"tools.section.summary"_s);
    m_summary->setContentsMargins(24, 0, 0, 0);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    m_rowsBox = new QWidget;
    m_rowsColumn = new QVBoxLayout(m_rowsBox);
    m_rowsColumn->setContentsMargins(4, 0, 0, 0);
    m_rowsColumn->setSpacing(0);
    m_rowsBox->hide();
    column->addWidget(m_rowsBox);

    // The header flips its own arrow at a click; the switch itself belongs to the plan editor,
    // whose next rebuild sets the arrow again.
    connect(m_header, &SectionHeader::collapsedChanged, this, [this](bool collapsed) {
        // While collapsed, m_expanded is false and a click reports collapsed = false; the match
        // means the header has moved away from the set state. m_expanded itself changes only in
        // setContent().
        if (collapsed == m_expanded && m_onFlip) {
            m_onFlip();
        }
    });
}

void ToolSection::setContent(bool expanded, std::function<void()> onFlip, const QString &summary,
                             const std::vector<Row> &rows)
{
    m_onFlip = std::move(onFlip);
    // Compared before m_expanded is overwritten. The first call never counts as a flip, so a
    // section that starts expanded appears without a fade.
    const bool flipped = m_shownOnce && expanded != m_expanded;
    m_expanded = expanded;
    m_shownOnce = true;
    {
        const QSignalBlocker blocker(m_header);
        m_header->setCollapsed(!expanded);
    }
    m_summary->setText(summary);

    // Rows are matched by position, not by tool: going from 5 to 3 drops the last two and refills
    // the others. A surplus row is hidden at once because deleteLater() removes it only when
    // control is back in the event loop.
    while (m_rows.size() > qsizetype(rows.size())) {
        ToggleRow *surplus = m_rows.takeLast();
        surplus->hide();
        surplus->deleteLater();
    }
    while (m_rows.size() < qsizetype(rows.size())) {
        auto *row = new ToggleRow;
        m_rowsColumn->addWidget(row);
        m_rows.append(row);
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        m_rows[qsizetype(index)]->setContent(rows[index].content, rows[index].handler);
    }

    m_summary->setVisible(!expanded);
    m_rowsBox->setVisible(expanded);
    if (flipped) {
        fadeIn(expanded ? m_rowsBox : static_cast<QWidget *>(m_summary));
    }
}

QList<ToggleRow *> ToolSection::rows() const
{
    return m_rows;
}

// The effect exists only for a fade, so its presence is the state. It stays true for a moment
// after the animation ends, until the queued removal has run.
bool ToolSection::isFading() const
{
    return m_summary->graphicsEffect() != nullptr || m_rowsBox->graphicsEffect() != nullptr;
}

void ToolSection::fadeIn(QWidget *body)
{
    auto *effect = new QGraphicsOpacityEffect(body);
    effect->setOpacity(0);
    // The widget takes ownership of the effect and deletes an earlier one, so a flip during a fade
    // starts anew. The comparison below keeps a late removal for the old effect from taking off
    // the new one.
    body->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", body);
    animation->setDuration(kFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect goes once the fade is over (it would otherwise draw the body through an
    // off-screen picture for ever); queued, so that the animation has finished stopping first.
    connect(
        animation, &QPropertyAnimation::finished, body,
        [body, effect] {
            if (body->graphicsEffect() == effect) {
                body->setGraphicsEffect(nullptr);
            }
        },
        Qt::QueuedConnection);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tovrin::ui
