#pragma once

#include "controllers/panes/agent_page_viewer_controller.h"
#include "ui/web/web_view_pane.h"

class QLabel;

namespace tovrin::ui {

class RoundIconButton;

// Shows one page an agent published: a ring while the web view starts and the page loads; the
// page filling the pane with a round button 8 from the top-right corner that switches the
// data-binding overlay; or, centred, a page icon and "Page "<name>" not found."; or an error in
// the error colour. Links to the web open in the browser through the link handler.
class AgentPageViewer final : public WebViewPane
{
    Q_OBJECT

public:
    explicit AgentPageViewer(LinkHandler linkHandler, QWidget *parent = nullptr);
    ~AgentPageViewer() override;

    // The agent (empty for none), the page's name and the main screen's page refresh counter.
    void setInputs(const QString &agentId, const QString &pageName, int refreshCounter);

    AgentPageViewerController &controller() const { return *m_controller; }
    RoundIconButton *overlayButton() const { return m_overlayButton; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *pageIcon() const { return m_icon; }

private:
    void shown() override;
    void refresh() override;
    void place() override;

    std::unique_ptr<AgentPageViewerController> m_controller;
    QLabel *m_icon;
    QLabel *m_message;
    RoundIconButton *m_overlayButton;
};

} // namespace tovrin::ui
