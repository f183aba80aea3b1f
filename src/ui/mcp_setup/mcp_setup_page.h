#pragma once

#include "controllers/mcp_setup/mcp_setup_page_inputs.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace tovrin {
class McpSetupController;
}

namespace tovrin::ui {

class McpServerEditor;
class McpServersSidebar;
class McpSignInButtons;
class McpToolsArea;

// How the three regions of the page share its width: side by side from 1180, the sidebar beside
// the editor over the tools from 820, one column below.
enum class McpSetupLayout { wide, medium, narrow };

McpSetupLayout mcpSetupLayoutFor(int width);

// The full-window MCP setup page: a "Back" row with the title "MCP Setup" above the servers
// sidebar, the JSON editor and the tools area, laid out by the width at hand and again at each
// resize. The page reads the server list when it is made; Ctrl+S saves the selected server and
// Ctrl+F goes to the search field.
class McpSetupPage final : public QWidget
{
    Q_OBJECT

public:
    explicit McpSetupPage(McpSetupPageInputs inputs, QWidget *parent = nullptr);
    ~McpSetupPage() override;

    McpSetupController &controller() const { return *m_controller; }
    // The page is leaving the screen: work still running is no longer shown or reported.
    void closePage();

    QPushButton *backButton() const { return m_back; }
    QLabel *title() const { return m_title; }
    McpServersSidebar *sidebar() const { return m_sidebar; }
    McpServerEditor *editor() const { return m_editor; }
    McpToolsArea *toolsArea() const { return m_tools; }
    McpSignInButtons *signInButtons() const { return m_signIn; }
    McpSetupLayout currentLayout() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showState();
    void arrangeRegions();

    McpSetupController *m_controller = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_regions = nullptr;
    McpServersSidebar *m_sidebar = nullptr;
    McpServerEditor *m_editor = nullptr;
    McpToolsArea *m_tools = nullptr;
    McpSignInButtons *m_signIn = nullptr;
    McpSetupLayout m_layout = McpSetupLayout::wide;
};

} // namespace tovrin::ui
