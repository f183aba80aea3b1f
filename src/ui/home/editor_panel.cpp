/*
 * Lays out a strip of tabs over one content pane and swaps that pane when the inputs change.
 * setInputs is the single way in: it stores the inputs, works out the tab in effect, refreshes the
 * tab bar and then asks contentOf which pane to show. Clicks and shortcuts go the other way and
 * only call openTab or closeTab; the panel changes neither tabs nor pane until setInputs is called
 * again. The planner tab is kept from closing on both routes, tab bar and Ctrl+W.
 */
#include "ui/home/editor_panel.h"

#include "controllers/home/editor_tab_rules.h"
#include "ui/home/editor_tab_bar.h"
#include "ui/widgets/theme_roles.h"

#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kGap = 6;
constexpr qreal kRadius = 8;
constexpr int kStripHeight = 34;

// The card behind strip and content: rounded top corners, a thin border on top, left and right,
// and a line under the strip.
class EditorCard final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half-pixel offsets put the 1-wide pen on whole pixels: in a card 300 wide the left edge
        // runs at 0.5 and covers column 0, the right at 299.5 and covers column 299.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
        QPainterPath outline;
        // Starts and ends below the widget and is left open, so the stroke draws no bottom border;
        // filling closes it by itself.
        outline.moveTo(box.left(), box.bottom() + 1);
        outline.lineTo(box.left(), box.top() + kRadius);
        outline.arcTo(QRectF(box.left(), box.top(), 2 * kRadius, 2 * kRadius), 180, -90);
        outline.lineTo(box.right() - kRadius, box.top());
        outline.arcTo(QRectF(box.right() - 2 * kRadius, box.top(), 2 * kRadius, 2 * kRadius), 90,
                      -90);
        outline.lineTo(box.right(), box.bottom() + 1);
        painter.fillPath(outline, roles.surfaceContainerLowest);
        painter.setPen(QPen(roles.outlineVariant, 1));
        painter.drawPath(outline);
        painter.drawLine(QPointF(box.left(), kStripHeight - 0.5),
                         QPointF(box.right(), kStripHeight - 0.5));
    }
};

} // namespace

// The initialisers run in the header's member order, which must keep each parent ahead of its
// child: m_card before m_tabs and m_slot, m_slot before m_empty.
EditorPanel::EditorPanel(QWidget *parent)
    : QWidget(parent)
    , m_card(new EditorCard(this))
    , m_tabs(new EditorTabBar(m_card))
    , m_slot(new QWidget(m_card))
    , m_empty(new QWidget(m_slot))
{
    setObjectName(u"editor.panel"_s);
    m_slot->setObjectName(u"editor.content"_s);
    m_empty->setObjectName(u"editor.empty"_s);
    // Inside the card's top border and above the line under the strip.
    m_tabs->setFixedHeight(kStripHeight - 2);
    auto *cardLayout = new QVBoxLayout(m_card);
    // Keeps the layout from putting a size limit on the card, whose height resizeEvent may take
    // down to 0.
    cardLayout->setSizeConstraint(QLayout::SetNoConstraint);
    cardLayout->setContentsMargins(1, 1, 1, 0);
    // The one free pixel row between tabs and content is where the card's line shows; a child
    // there would cover it.
    cardLayout->setSpacing(1);
    cardLayout->addWidget(m_tabs, 0, Qt::AlignLeft);
    cardLayout->addWidget(m_slot, 1);
    auto *slotLayout = new QVBoxLayout(m_slot);
    slotLayout->setSizeConstraint(QLayout::SetNoConstraint);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->addWidget(m_empty);
    m_content = m_empty;

    connect(m_tabs, &EditorTabBar::openRequested, this, [this](const QString &id) {
        if (m_inputs.openTab) {
            m_inputs.openTab(id);
        }
    });
    connect(m_tabs, &EditorTabBar::closeRequested, this, [this](const QString &id) {
        if (m_inputs.closeTab && id != EditorTabRules::plannerTabId()) {
            m_inputs.closeTab(id);
        }
    });

    const auto shortcut = [this](const QKeySequence &keys, auto action) {
        auto *added = new QShortcut(keys, this);
        added->setContext(Qt::WidgetWithChildrenShortcut);
        connect(added, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { step(1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { step(1); });
    // Shift+Tab usually arrives as Backtab, so both spellings of the key are bound.
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { step(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [this] { step(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { step(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { closeSelected(); });
}

void EditorPanel::setInputs(EditorPanelInputs inputs)
{
    m_inputs = std::move(inputs);
    const QString effective = effectiveSelection();
    const QList<EditorTabItem> items =
        EditorTabRules::items(m_inputs.openTabIds, m_inputs.labelOf, m_inputs.tooltipOf);
    m_tabs->setItems(items, m_inputs.iconOf, int(m_inputs.openTabIds.indexOf(effective)));

    // The placeholder is passed as no pane at all, so contentOf can't hand it back as one of its
    // own.
    QWidget *shown = m_content == m_empty ? nullptr : m_content.data();
    QWidget *pane = m_inputs.contentOf ? m_inputs.contentOf(effective, shown) : nullptr;
    showContent(pane);
}

QString EditorPanel::effectiveSelection() const
{
    return EditorTabRules::effectiveSelection(m_inputs.openTabIds, m_inputs.selectedTabId);
}

void EditorPanel::showContent(QWidget *pane)
{
    QWidget *next = pane ? pane : m_empty;
    if (next == m_content) {
        return;
    }
    QWidget *previous = m_content;
    auto *layout = static_cast<QVBoxLayout *>(m_slot->layout());
    if (previous) {
        layout->removeWidget(previous);
        previous->hide();
        // The pane that went away is deleted; it may be inside one of its own handlers now.
        if (previous != m_empty) {
            previous->deleteLater();
        }
    }
    next->setParent(m_slot);
    layout->addWidget(next);
    // Needed on both paths: a pane given a new parent starts hidden, and m_empty was hidden when
    // it was replaced.
    next->show();
    m_content = next;
}

void EditorPanel::step(int direction)
{
    if (m_inputs.openTab && !m_inputs.openTabIds.isEmpty()) {
        m_inputs.openTab(
            EditorTabRules::neighbour(m_inputs.openTabIds, m_inputs.selectedTabId, direction));
    }
}

void EditorPanel::closeSelected()
{
    // Goes by the tab in effect: a selected id that is no longer open falls back to the planner,
    // so Ctrl+W closes nothing.
    const QString selected = effectiveSelection();
    if (m_inputs.closeTab && selected != EditorTabRules::plannerTabId()) {
        m_inputs.closeTab(selected);
    }
}

void EditorPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Gaps above and below; with very little room the card shrinks to nothing, never less.
    m_card->setGeometry(0, kGap, width(), std::max(0, height() - 2 * kGap));
}

} // namespace tovrin::ui
