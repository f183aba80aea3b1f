#pragma once

#include "controllers/planner/tool_access_items.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace tovrin::ui {

class ToolSection;

// What the plan editor hands the Tools box's list at every rebuild.
struct ToolAccessPanelInputs
{
    std::vector<BuiltInToolCapability> builtInItems;
    bool builtInExpanded = false;
    std::function<void()> onFlipBuiltIn;
    std::function<void(const QString &key, bool on)> onToggleBuiltIn;
    std::vector<McpServerAccessItem> mcpItems;
    bool mcpExpanded = false;
    std::function<void()> onFlipMcp;
    std::function<void(const QString &serverId, bool on)> onToggleMcp;
    // Servers whose switch is under way; their rows show a busy ring.
    QSet<QString> mcpTogglesInFlight;
    int maxHeight = 248;
};

// The list of the Tools box: the "Built-in" section and, 12 pixels below, the "MCP Servers"
// section, scrolling within the maximum height. It keeps no state of its own.
class ToolAccessPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ToolAccessPanel(QWidget *parent = nullptr);

    void setInputs(ToolAccessPanelInputs inputs);

    ToolSection *builtInSection() const { return m_builtIn; }
    ToolSection *mcpSection() const { return m_mcp; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // The trailing text of an MCP row: "<n> tools", else "Unavailable" for a server that is not
    // available, else none.
    static std::optional<QString> mcpTrailingText(const McpServerAccessItem &item);

private:
    void fitHeight();

    ToolAccessPanelInputs m_inputs;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    ToolSection *m_builtIn = nullptr;
    ToolSection *m_mcp = nullptr;
};

} // namespace tovrin::ui
