#pragma once

#include "controllers/panes/agent_file_panel_controller.h"
#include "services/task_scope.h"
#include "ui/panes/file_preview.h"
#include "ui/widgets/pane_layout.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;

namespace tovrin {
class AppPaths;
}

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;
class ProgressButton;
class SegmentedChoice;

// A "file:<name>" or "workspace:<path>" tab: the plain-text editor of one file of an agent, with
// a Preview/Source switch for HTML files. The preview is made by the maker on first need (the
// web views supply it); without a maker HTML files show their source.
class AgentFilePanel final : public QWidget
{
    Q_OBJECT

public:
    using PreviewMaker = std::function<FilePreview()>;

    AgentFilePanel(AppPaths &paths, AgentFilePanelController::MessageFunction status,
                   AgentFilePanelController::MessageFunction error, PreviewMaker makePreview,
                   QWidget *parent = nullptr);
    ~AgentFilePanel() override;

    void setInputs(std::shared_ptr<Agent> agent, QString initialFilename,
                   QString initialWorkspacePath, int refreshToken,
                   std::shared_ptr<KeptEdits> keptEdits);

    AgentFilePanelController &controller() { return m_controller; }
    QLabel *placeholder() const { return m_pane.placeholder; }
    ElidedLabel *title() const { return m_title; }
    QLabel *subtitle() const { return m_subtitle; }
    SegmentedChoice *modeSwitch() const { return m_mode; }
    ProgressButton *saveButton() const { return m_save; }
    BusyRing *loadingRing() const { return m_loadingRing; }
    QPlainTextEdit *editor() const { return m_editor; }
    // None until an HTML file is first shown in preview.
    QWidget *preview() const { return m_preview.widget; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QLabel *partNotice() const { return m_partNotice; }
    QPushButton *previousPart() const { return m_previousPart; }
    QPushButton *nextPart() const { return m_nextPart; }
    // The page the editor area shows now.
    QWidget *shownPage() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void showState();
    void showPreview();
    void startSave();

    AgentFilePanelController m_controller;
    PreviewMaker m_makePreview;
    TaskScope m_tasks;
    PaneLayout m_pane;
    ElidedLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    SegmentedChoice *m_mode = nullptr;
    ProgressButton *m_save = nullptr;
    QWidget *m_partRow = nullptr;
    QLabel *m_partNotice = nullptr;
    QPushButton *m_previousPart = nullptr;
    QPushButton *m_nextPart = nullptr;
    QStackedLayout *m_body = nullptr;
    QWidget *m_loadingPage = nullptr;
    BusyRing *m_loadingRing = nullptr;
    QWidget *m_previewPage = nullptr;
    FilePreview m_preview;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_errorLabel = nullptr;
    // Set while the editor's own change is handed to the controller, which then need not be
    // mirrored back.
    bool m_fromEditor = false;
};

} // namespace tovrin::ui
