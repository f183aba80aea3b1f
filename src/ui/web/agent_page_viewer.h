#pragma once

#include "controllers/agent_page_viewer_controller.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin::ui {

class BusyRing;
class RoundIconButton;
class WebEngineViewController;

// Shows one page an agent published: a ring while the web view starts and the page loads; the
// page filling the pane with a round button 8 from the top-right corner that switches the
// data-binding overlay; or, centred, a page icon and "Page "<name>" not found."; or an error in
// the error colour. Links to the web open in the browser through the link handler.
class AgentPageViewer final : public QWidget
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    explicit AgentPageViewer(LinkHandler linkHandler, QWidget *parent = nullptr);
    ~AgentPageViewer() override;

    // The agent (empty for none), the page's name and the main screen's page refresh counter.
    void setInputs(const QString &agentId, const QString &pageName, int refreshCounter);

    AgentPageViewerController &controller() const { return *m_controller; }
    WebEngineViewController &webView() const { return *m_web; }
    RoundIconButton *overlayButton() const { return m_overlayButton; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *pageIcon() const { return m_icon; }
    BusyRing *busyRing() const { return m_ring; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void place();

    WebEngineViewController *m_web;
    std::unique_ptr<AgentPageViewerController> m_controller;
    BusyRing *m_ring;
    QLabel *m_icon;
    QLabel *m_message;
    RoundIconButton *m_overlayButton;
};

} // namespace tovrin::ui
