#pragma once

#include "ui/mcp_setup/mcp_setup_region.h"

class QLabel;
class QVBoxLayout;

namespace tovrin {
class McpSetupController;
}

namespace tovrin::ui {

// The tools region of the MCP setup page: the heading "Tools" over a body that lists the
// selected server's tools once the tools pane fills it.
class McpToolsArea final : public McpSetupRegion
{
    Q_OBJECT

public:
    explicit McpToolsArea(McpSetupController &controller, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    // Where the tools pane puts its header line, its refresh button and its list.
    QVBoxLayout *body() const { return m_body; }

    void showState();

private:
    McpSetupController &m_controller;
    QLabel *m_heading = nullptr;
    QVBoxLayout *m_body = nullptr;
};

} // namespace tovrin::ui
