#pragma once

#include "controllers/home/editor_tab_content.h"
#include "ui/panes/agent_file_panel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

// Makes the pane an editor tab shows from the tab's content record: a new panel, or the pane
// the strip shows now handed the new record when that record still fits the one it was built
// from (so edits, scroll positions and loads survive the repaints of a streaming run). A kind
// whose panel is not part of the program names the panel instead.
class EditorTabPanes final
{
public:
    // The page viewer of a page tab: a new one (current null) or current handed new inputs.
    using PageViewerMaker =
        std::function<QWidget *(const PageTabContent &content, QWidget *current)>;

    explicit EditorTabPanes(AppPaths &paths);

    // The file pane's rendered preview, made by the web views' library; none without it.
    void setFilePreviewMaker(AgentFilePanel::PreviewMaker maker) { m_preview = std::move(maker); }
    void setPageViewerMaker(PageViewerMaker maker) { m_pageViewer = std::move(maker); }

    // The pane for content, given the pane the strip shows now (or null); null for no pane.
    QWidget *paneFor(const EditorTabContent &content, QWidget *current);

private:
    QWidget *build(const EditorTabContent &content);
    void hand(QWidget *pane, const EditorTabContent &content);

    AppPaths &m_paths;
    AgentFilePanel::PreviewMaker m_preview;
    PageViewerMaker m_pageViewer;
    QPointer<QWidget> m_shown;
    EditorTabContent m_shownContent;
};

} // namespace tovrin::ui
