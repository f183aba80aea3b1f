#pragma once

#include "controllers/panes/kept_edits.h"
#include "models/agent.h"
#include "services/agents/agent_files_service.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class AppPaths;

// What the file pane shows of an HTML file: the rendered page or its source text.
enum class FilePreviewMode {
    preview,
    source,
};

// The logic of the file editor pane: one file of an agent's workspace ("file:" tabs name it below
// "files", "workspace:" tabs by an agent-relative path), read on a worker and saved through a file
// service of its own. A file that exists but cannot be read as text, and a refused name, open as
// an error instead of an empty editor, so Save can never overwrite them; files larger than
// kEditableFileBytes open read-only in parts. A byte-order mark and CRLF line breaks of the
// loaded file are written back by Save. Results of an older load, or arriving after the
// controller is gone, are dropped; unsaved text is mirrored into the kept-edits entry.
class AgentFilePanelController final : public QObject
{
    Q_OBJECT

public:
    using MessageFunction = std::function<void(const QString &message)>;

    struct Inputs
    {
        std::shared_ptr<Agent> agent;
        // Below the agent's "files" folder ("file:" tabs), or empty.
        QString initialFilename;
        // Agent-relative ("workspace:" tabs), or empty; wins over the file name.
        QString initialWorkspacePath;
        // A reload is asked for whenever it changes; a reload for it drops unsaved edits.
        int refreshToken = 0;
        // This agent's and tab's entry of the kept unsaved edits, or none.
        std::shared_ptr<KeptEdits> keptEdits;
    };

    AgentFilePanelController(AppPaths &paths, MessageFunction status, MessageFunction error,
                             QObject *parent = nullptr);
    ~AgentFilePanelController() override;
    Q_DISABLE_COPY_MOVE(AgentFilePanelController)

    // The inputs of every main-screen rebuild: loads when first given and when the agent id, the
    // name, the path or the refresh token changes; other updates keep the text.
    void setInputs(Inputs inputs);

    const std::shared_ptr<Agent> &agent() const { return m_inputs.agent; }
    // The file name and workspace path of the last load.
    const QString &fileName() const { return m_fileName; }
    const QString &workspacePath() const { return m_workspacePath; }
    // Whether the last load named a file (a non-blank name or path).
    bool hasFile() const;
    QString title() const;
    QString subtitle() const;
    bool isHtml() const;

    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    FilePreviewMode mode() const { return m_mode; }
    void setMode(FilePreviewMode mode);
    int previewReloadCounter() const { return m_previewReloadCounter; }
    // The full path for the preview; empty when the name or path is refused.
    const QString &previewPath() const { return m_previewPath; }
    QString agentFolder() const;

    // "Cannot open <title>: <error>" for a refused name or a file that cannot be read as text,
    // else empty.
    const QString &openError() const { return m_openError; }
    // A file too large to edit, shown in read-only parts.
    bool isLargeFile() const { return !m_parts.isEmpty(); }
    int partCount() const { return int(m_parts.size()); }
    int partIndex() const { return m_partIndex; }
    // Shows another part of a large file; an index outside the parts does nothing.
    void showPart(int index);
    // The notice over the parts of a large file, else empty.
    QString largeFileNoticeText() const;

    // The editor text, without byte-order mark and with "\n" line breaks.
    const QString &text() const { return m_text; }
    void setText(const QString &text);

    // Whether Save may run now; why not, as a tooltip, for a large file.
    bool canSave() const;
    QString saveToolTip() const;
    // Writes formatEditorContentForPath of the text and shows that text; reports "Saved <path>"
    // or "Failed to save <path>: <error>" through the callbacks.
    QCoro::Task<> save();

    // The loads started by input changes.
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();
    // A load has put its text in place; byUser is false for a reload asked by the refresh token
    // alone.
    void loaded(bool byUser);

private:
    QCoro::Task<> load(bool dropKeptEdits, bool byUser);
    void keepEdits();
    // The loaded file's own form of the text: its line breaks and byte-order mark.
    QString fileFormOf(const QString &text) const;

    AgentFilesService m_files;
    AppPaths &m_paths;
    TaskScope m_tasks;
    MessageFunction m_status;
    MessageFunction m_error;
    Inputs m_inputs;
    bool m_shown = false;

    QString m_fileName;
    QString m_workspacePath;
    QString m_previewPath;
    QString m_openError;
    QString m_text;
    // The text as last loaded or saved.
    QString m_baseText;
    bool m_byteOrderMark = false;
    bool m_crlf = false;
    qint64 m_sizeBytes = 0;
    QStringList m_parts;
    int m_partIndex = 0;
    bool m_loading = false;
    bool m_saving = false;
    FilePreviewMode m_mode = FilePreviewMode::preview;
    int m_previewReloadCounter = 0;
    quint64 m_loadNumber = 0;
};

} // namespace tovrin
