#include "ui/web/web_engine_panels.h"

#include "models/agent.h"
#include "ui/web/agent_page_viewer.h"
#include "ui/web/html_file_webview.h"

namespace tovrin::ui {

WebEnginePanels::WebEnginePanels(ExternalUrlService &urls)
    : m_reports(urls)
{
    m_reports.registerIn(m_reportMakers);
}

QWidget *WebEnginePanels::pageViewer(const PageTabContent &content, QWidget *current)
{
    auto *viewer = qobject_cast<AgentPageViewer *>(current);
    if (!viewer) {
        viewer = new AgentPageViewer([this](const QUrl &url) { m_reports.openLink(url); });
    }
    viewer->setInputs(content.agent ? content.agent->id : QString(), content.pageName,
                      content.refreshToken);
    return viewer;
}

FilePreview WebEnginePanels::filePreview()
{
    auto *view = new HtmlFileWebview([this](const QUrl &url) { m_reports.openLink(url); });
    return FilePreview{view,
                       [view](const QString &path, int reloadCounter, const QString &agentFolder) {
                           view->setInputs(path, reloadCounter, agentFolder);
                       }};
}

QWidget *WebEnginePanels::reportCard(ConsoleBodyKind kind, const Message &message,
                                     const ConsoleCardContext &context)
{
    return m_reportMakers.makes(kind) ? m_reportMakers.make(kind, message, context) : nullptr;
}

} // namespace tovrin::ui
