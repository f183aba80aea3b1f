/*
 * Turns the built-in tools and the MCP servers into rows for two ToolSections stacked in one
 * scroll area. setInputs() stores the inputs, builds the rows with their handlers and hands them
 * to the sections, which keep and reuse the row widgets. The scroll area is sized to its content
 * by fitHeight(), which runs after each setInputs() and whenever the list's layout or size
 * changes.
 */
#include "ui/planner/tool_access_panel.h"

#include "controllers/planner/planner_panel_controller.h"
#include "ui/planner/tool_section.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kSectionGap = 12;

// Keeps the scroll area as tall as its list, up to the maximum height.
class ListHeightWatcher final : public QObject
{
public:
    ListHeightWatcher(QObject *parent, std::function<void()> fit)
        : QObject(parent)
        , m_fit(std::move(fit))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // LayoutRequest comes when something in the list wants another size, Resize when the list
        // got one, for example a new width that wraps its text differently. The event is only
        // observed and still reaches the list.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
            m_fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_fit;
};

} // namespace

ToolAccessPanel::ToolAccessPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"tools.panel"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"tools.scroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_builtIn = new ToolSection(u"Built-in"_s);
    m_builtIn->setObjectName(u"tools.builtin"_s);
    list->addWidget(m_builtIn);
    list->addSpacing(kSectionGap);
    m_mcp = new ToolSection(u"MCP Servers"_s);
    m_mcp->setObjectName(u"tools.mcp"_s);
    list->addWidget(m_mcp);
    // Spare height collects below the sections instead of spreading them apart.
    list->addStretch(1);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll);
    m_list->installEventFilter(new ListHeightWatcher(this, [this] { fitHeight(); }));
}

// A known count wins over availability, and it is the presence of the count that is tested: a
// count of 0 gives "0 tools", even for an unavailable server.
std::optional<QString> ToolAccessPanel::mcpTrailingText(const McpServerAccessItem &item)
{
    if (item.toolCount) {
        return QString::number(*item.toolCount) + u" tools"_s;
    }
    if (!item.available) {
        return u"Unavailable"_s;
    }
    return std::nullopt;
}

void ToolAccessPanel::setInputs(ToolAccessPanelInputs inputs)
{
    // Stored first, since the code below and later calls of fitHeight() read the member.
    m_inputs = std::move(inputs);
    std::vector<ToolSection::Row> builtInRows;
    for (const BuiltInToolCapability &item : m_inputs.builtInItems) {
        // Each handler gets its own copy of the callback and the key, so it does not point into
        // m_inputs, which the next setInputs() replaces.
        const auto toggle = m_inputs.onToggleBuiltIn;
        ToggleRow::ChangeHandler handler;
        // Without a callback the handler stays empty, and the row then does not react even though
        // it is marked interactive.
        if (toggle) {
            handler = [toggle, key = item.key](bool on) { toggle(key, on); };
        }
        builtInRows.push_back({{.label = item.label,
                                .description = item.description,
                                .value = item.enabled,
                                .interactive = true},
                               handler});
    }
    std::vector<ToolSection::Row> mcpRows;
    for (const McpServerAccessItem &item : m_inputs.mcpItems) {
        const auto toggle = m_inputs.onToggleMcp;
        ToggleRow::ChangeHandler handler;
        if (toggle) {
            handler = [toggle, id = item.id](bool on) { toggle(id, on); };
        }
        // An unavailable server can still be switched off if it is selected, but not switched on:
        // available = false with selected = true is interactive, with selected = false it is not.
        mcpRows.push_back({{.label = item.label,
                            .description = item.description,
                            .trailing = mcpTrailingText(item),
                            .value = item.selected,
                            .interactive = item.available || item.selected,
                            .busy = m_inputs.mcpTogglesInFlight.contains(item.id)},
                           handler});
    }
    m_builtIn->setContent(m_inputs.builtInExpanded, m_inputs.onFlipBuiltIn,
                          PlannerPanelController::builtInSectionSummary(m_inputs.builtInItems),
                          builtInRows);
    m_mcp->setContent(m_inputs.mcpExpanded, m_inputs.onFlipMcp,
                      PlannerPanelController::mcpSectionSummary(m_inputs.mcpItems), mcpRows);
    fitHeight();
}

// With the default maximum of 248, a list of 180 pixels gets 180 and one of 600 gets 248 and
// scrolls. Repeating the call with an unchanged list sets the same height, so the calls from the
// watcher come to rest.
void ToolAccessPanel::fitHeight()
{
    const int wanted = m_list->sizeHint().height();
    m_scroll->setFixedHeight(std::min(wanted, m_inputs.maxHeight));
}

} // namespace tovrin::ui
