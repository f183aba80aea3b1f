/*
 * Loads one agent file into editor text on a worker, tracks edits against the last loaded or saved
 * text, and writes the text back. setInputs() decides whether a load is needed; load() resets the
 * state, resolves the path, awaits the worker and fills either the editable text or the read-only
 * parts. save() formats the text, restores the file's own form and reports through the callbacks.
 * Both are coroutines that can outlive the controller, so they test a QPointer before touching
 * members after an await, and m_loadNumber tells whether the file they began with is still shown.
 */
#include "controllers/panes/agent_file_panel_controller.h"

#include "controllers/panes/agent_file_panel_rules.h"
#include "models/exceptions.h"
#include "services/config/app_paths.h"
#include "services/worker_task.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A file made ready for the editor on a worker.
struct EditorContent
{
    EditorFileText file;
    // Every line break was "\r\n"; the text holds "\n" instead, as for any other line break.
    bool crlf = false;
    // The read-only parts of a file too large to edit; the text is then empty.
    QStringList parts;
};

// The text as the editor holds it: the editor turns "\r\n", a lone "\r" and the Unicode line and
// paragraph separators into "\n", so the loaded text takes that form and opening is no edit.
// Gives whether every line break was "\r\n", which Save then writes back.
bool normaliseLineBreaks(QString &text)
{
    // Equal counts of "\r", "\n" and "\r\n" mean that no break character stands alone. For example
    // "a\r\nb\n" counts 1, 2 and 1, so it is not treated as CRLF.
    const bool crlf = text.contains(u'\r') && text.count(u'\r') == text.count(u'\n')
                      && text.count(u"\r\n"_s) == text.count(u'\n');
    if (text.contains(u'\r')) {
        // The pairs go first; replacing each "\r" on its own first would turn one CRLF into two
        // line breaks.
        text.replace(u"\r\n"_s, u"\n"_s);
        text.replace(u'\r', u'\n');
    }
    text.replace(QChar(QChar::LineSeparator), u'\n');
    text.replace(QChar(QChar::ParagraphSeparator), u'\n');
    return crlf;
}

// Reads, decodes, re-indents or cuts: pure work on the path and the title, so it runs on a
// worker and a large file never stalls the window.
EditorContent prepareEditorContent(const QString &path, const QString &title)
{
    EditorContent content;
    content.file = AgentFilesService::readEditorFile(path);
    QString &text = content.file.text;
    content.crlf = normaliseLineBreaks(text);
    if (content.file.sizeBytes > kEditableFileBytes) {
        // Cutting comes after the line breaks are normalised, because splitIntoParts() looks for
        // "\n" alone.
        content.parts = splitIntoParts(text);
        text.clear();
    } else {
        // A ".json" file is already re-indented on opening, and load() takes this form as
        // m_baseText too, so text and base start out equal.
        text = formatEditorContentForPath(title, text);
    }
    return content;
}

} // namespace

AgentFilePanelController::AgentFilePanelController(AppPaths &paths, MessageFunction status,
                                                   MessageFunction error, QObject *parent)
    : QObject(parent)
    , m_files(paths)
    , m_paths(paths)
    , m_status(std::move(status))
    , m_error(std::move(error))
{
}

AgentFilePanelController::~AgentFilePanelController() = default;

void AgentFilePanelController::setInputs(Inputs inputs)
{
    const QString oldId = m_inputs.agent ? m_inputs.agent->id : QString();
    const QString newId = inputs.agent ? inputs.agent->id : QString();
    const bool fileChanged = !m_shown || newId != oldId
                             || inputs.initialFilename != m_inputs.initialFilename
                             || inputs.initialWorkspacePath != m_inputs.initialWorkspacePath;
    const bool refreshed = m_shown && inputs.refreshToken != m_inputs.refreshToken;
    m_shown = true;
    // load() takes the file and agent from m_inputs, so the new inputs must be in place before it
    // is started.
    m_inputs = std::move(inputs);
    if (fileChanged || refreshed) {
        // Kept edits are dropped only when the token alone changed. If the file changes in the
        // same call, the entry is the one given for the new file, and its text is restored.
        m_tasks.start(u"Loading file"_s, load(refreshed && !fileChanged, fileChanged));
    } else {
        Q_EMIT changed();
    }
}

bool AgentFilePanelController::hasFile() const
{
    return !m_fileName.trimmed().isEmpty() || !m_workspacePath.trimmed().isEmpty();
}

QString AgentFilePanelController::title() const
{
    return agentFileTitle(m_fileName, m_workspacePath);
}

QString AgentFilePanelController::subtitle() const
{
    return agentFileSubtitle(m_workspacePath);
}

bool AgentFilePanelController::isHtml() const
{
    return hasFile() && isHtmlPath(title());
}

void AgentFilePanelController::setMode(FilePreviewMode mode)
{
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    Q_EMIT changed();
}

QString AgentFilePanelController::agentFolder() const
{
    if (!m_inputs.agent) {
        return QString();
    }
    try {
        return m_paths.agentRootPath(m_inputs.agent->id);
    } catch (const ArgumentError &) {
        // An id that is no folder name has no folder: the preview then refuses every file.
        return QString();
    }
}

void AgentFilePanelController::showPart(int index)
{
    if (index < 0 || index >= m_parts.size() || index == m_partIndex) {
        return;
    }
    m_partIndex = index;
    // Text and base are set together, so switching parts never looks like an edit.
    m_text = m_baseText = m_parts.at(index);
    Q_EMIT changed();
}

QString AgentFilePanelController::largeFileNoticeText() const
{
    return isLargeFile() ? largeFileNotice(m_sizeBytes, m_partIndex, partCount()) : QString();
}

bool AgentFilePanelController::canSave() const
{
    return m_inputs.agent && hasFile() && !m_loading && !m_saving && m_openError.isEmpty()
           && !isLargeFile();
}

QString AgentFilePanelController::saveToolTip() const
{
    return isLargeFile() ? u"Files larger than 2 MB are read-only here."_s : QString();
}

void AgentFilePanelController::keepEdits()
{
    const std::shared_ptr<KeptEdits> &kept = m_inputs.keptEdits;
    // While a load runs or after it failed, load() has blanked m_text, and mirroring it would hand
    // the entry a blank text in place of the user's edits.
    if (!kept || !m_inputs.agent || !hasFile() || m_loading || !m_openError.isEmpty()
        || isLargeFile()) {
        return;
    }
    kept->mirror(m_text, m_baseText);
}

void AgentFilePanelController::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    keepEdits();
    Q_EMIT changed();
}

QString AgentFilePanelController::fileFormOf(const QString &text) const
{
    // The line breaks are expanded in a copy, as replace() changes the string it is called on:
    // "a\nb" becomes "a\r\nb". The mark then goes in front.
    QString written = m_crlf ? QString(text).replace(u"\n"_s, u"\r\n"_s) : text;
    if (m_byteOrderMark) {
        written.prepend(QChar(0xFEFF));
    }
    return written;
}

QCoro::Task<> AgentFilePanelController::load(bool dropKeptEdits, bool byUser)
{
    // Raised before anything can return early, so a load still waiting on its worker becomes stale
    // even when the new inputs name no file.
    const quint64 number = ++m_loadNumber;
    m_fileName = m_inputs.initialFilename;
    m_workspacePath = m_inputs.initialWorkspacePath;
    m_mode = FilePreviewMode::preview;
    m_previewPath.clear();
    m_openError.clear();
    m_parts.clear();
    m_partIndex = 0;
    m_byteOrderMark = false;
    m_crlf = false;
    m_sizeBytes = 0;
    m_loading = false;
    m_text = m_baseText = QString();
    if (!m_inputs.agent || !hasFile()) {
        Q_EMIT changed();
        co_return;
    }
    if (dropKeptEdits && m_inputs.keptEdits) {
        // Cleared before the read, so that the text put in place below comes from the file.
        m_inputs.keptEdits->clear();
    }
    const QString title = this->title();
    try {
        // A refused name throws before the assignment, so m_previewPath stays empty and no worker
        // is started.
        m_previewPath = m_files.editorFilePath(m_inputs.agent->id, m_fileName, m_workspacePath);
    } catch (const std::exception &refused) {
        m_openError = u"Cannot open "_s + title + u": "_s + errorText(refused);
        Q_EMIT changed();
        co_return;
    }
    m_loading = true;
    Q_EMIT changed();

    QPointer<AgentFilePanelController> guard(this);
    EditorContent content;
    QString failure;
    try {
        EditorContent prepared = co_await runOnWorker(&prepareEditorContent, m_previewPath, title);
        content = std::move(prepared);
    } catch (const std::exception &caught) {
        failure = errorText(caught);
    }
    // The guard is tested first, because m_loadNumber is a member and may not be read once the
    // controller is gone.
    if (!guard || number != m_loadNumber) {
        co_return;
    }
    m_loading = false;
    if (!failure.isEmpty()) {
        m_openError = u"Cannot open "_s + title + u": "_s + failure;
    } else {
        m_sizeBytes = content.file.sizeBytes;
        m_byteOrderMark = content.file.byteOrderMark;
        m_crlf = content.crlf;
        if (!content.parts.isEmpty()) {
            m_parts = std::move(content.parts);
            m_text = m_baseText = m_parts.first();
        } else {
            m_baseText = content.file.text;
            const std::shared_ptr<KeptEdits> &kept = m_inputs.keptEdits;
            // This pane edits a single text, so an entry holding any other number of texts is
            // ignored.
            const bool useKept = kept && kept->isFilled() && kept->texts().size() == 1;
            // m_baseText stays the file's text even when kept edits are restored, so they still
            // show up as unsaved.
            m_text = useKept ? kept->texts().at(0) : m_baseText;
            keepEdits();
        }
    }
    Q_EMIT changed();
    // Also emitted after a failed read, with m_openError set; a missing agent or file and a
    // refused name return earlier without it.
    Q_EMIT loaded(byUser);
}

QCoro::Task<> AgentFilePanelController::save()
{
    if (!canSave()) {
        co_return;
    }
    // What the code after the await needs is copied into locals, since by then the pane may show
    // another file or the controller may be gone.
    const QString agentId = m_inputs.agent->id;
    const QString fileName = m_fileName;
    const QString workspacePath = m_workspacePath;
    const bool html = isHtml();
    const QString pathText = workspacePath.trimmed().isEmpty() ? fileName : workspacePath;
    const QString text = formatEditorContentForPath(title(), m_text);
    const QString written = fileFormOf(text);
    const quint64 number = m_loadNumber;
    const std::shared_ptr<KeptEdits> keptEdits = m_inputs.keptEdits;
    const MessageFunction status = m_status;
    const MessageFunction error = m_error;
    QPointer<AgentFilePanelController> guard(this);
    // The editor takes the formatted text before the write, so what is shown matches what is being
    // written and later edits can be told apart from it.
    m_text = text;
    keepEdits();
    m_saving = true;
    Q_EMIT changed();

    QString failure;
    try {
        if (workspacePath.trimmed().isEmpty()) {
            co_await m_files.saveFile(agentId, fileName, written);
        } else {
            co_await m_files.saveWorkspaceFile(agentId, workspacePath, written);
        }
    } catch (const std::exception &caught) {
        failure = errorText(caught);
    }
    // This runs before the guard check because the shared entry may outlive the controller. It is
    // cleared only if it still holds exactly the saved text, so edits typed during the write
    // remain kept.
    if (failure.isEmpty() && keptEdits && keptEdits->isFilled()
        && keptEdits->texts() == QStringList{text}) {
        keptEdits->clear();
    }
    if (!guard) {
        co_return;
    }
    m_saving = false;
    if (failure.isEmpty()) {
        // The base moves only while the same load is shown. If "a" was saved and "ab" typed
        // meanwhile, the base becomes "a" and keepEdits() mirrors "ab" against it.
        if (number == m_loadNumber) {
            m_baseText = text;
            keepEdits();
        }
        if (html) {
            ++m_previewReloadCounter;
        }
    }
    Q_EMIT changed();
    if (failure.isEmpty()) {
        if (status) {
            status(u"Saved "_s + pathText);
        }
    } else if (error) {
        error(u"Failed to save "_s + pathText + u": "_s + failure);
    }
}

} // namespace tovrin
