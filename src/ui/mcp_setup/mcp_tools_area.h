#pragma once

#include "ui/mcp_setup/mcp_setup_region.h"

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin {
class McpSetupController;
}

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;
class McpToolsEmptyView;
class McpToolsList;

// The tools region of the MCP setup page: the heading "Tools" with one line below it ("No server
// selected", "<n> available" or "Server inactive") and a refresh button, the selected server's
// name, and a body that shows an empty state, a progress ring or the scrolling tool cards.
class McpToolsArea final : public McpSetupRegion
{
    Q_OBJECT

public:
    explicit McpToolsArea(McpSetupController &controller, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    QLabel *headerLine() const { return m_headerLine; }
    QToolButton *refreshButton() const { return m_refresh; }
    ElidedLabel *serverName() const { return m_serverName; }
    // Where the body of the area stands.
    QVBoxLayout *body() const { return m_body; }
    McpToolsEmptyView *emptyView() const { return m_empty; }
    BusyRing *spinner() const { return m_spinner; }
    McpToolsList *list() const { return m_list; }
    // The body's page on screen: the empty state, the progress ring or the list.
    QWidget *currentBody() const;

    void showState();

private:
    McpSetupController &m_controller;
    QLabel *m_heading = nullptr;
    QLabel *m_headerLine = nullptr;
    QToolButton *m_refresh = nullptr;
    ElidedLabel *m_serverName = nullptr;
    QVBoxLayout *m_body = nullptr;
    QStackedWidget *m_stack = nullptr;
    McpToolsEmptyView *m_empty = nullptr;
    QWidget *m_loading = nullptr;
    BusyRing *m_spinner = nullptr;
    McpToolsList *m_list = nullptr;
    quint64 m_shownRevision = 0;
};

} // namespace tovrin::ui
