/*
 * Backs the run console's chat panel: it derives the labels, the status chip and the composer
 * texts from the agent in the inputs, and handles sending, attaching a file and clearing the chat.
 * An attachment is chosen, copied into the agent's files folder and kept as pending until the next
 * send hands its name and relative path to the callback. Copying and comparing run on the event
 * loop in short slices, so the panel can disappear halfway; a PaneGuard is checked after waits
 * before the controller is touched again. Changes to the inputs, the pending file or the picking
 * state are announced through changed().
 */
#include "controllers/run_console/chat_panel_controller.h"

#include "controllers/confirmation_prompt.h"
#include "controllers/panes/pane_guard.h"
#include "controllers/run_console/attachment_file_chooser.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/trash.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kWaitingForDelegatedWork = u"waiting_for_delegated_work"_s;
const QString kWaitingForUser = u"waiting_for_user"_s;
// 1 << 20 is 1,048,576 bytes, the most that one read holds in memory.
constexpr qint64 kChunkBytes = qint64(1) << 20;
// How long a copy may hold the event loop before it lets it run.
constexpr qint64 kSliceMs = 8;

bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// Either sign is enough: the status, or a waiting run id being set while the status says something
// else.
bool waitsForUser(const Agent &agent)
{
    return agent.executionStatus == kWaitingForUser || agent.waitingRunExecutionId.has_value();
}

// Lets the event loop run once the current slice is used up.
class Slicer final
{
public:
    Slicer() { m_clock.start(); }

    QCoro::Task<> yieldWhenDue()
    {
        // Several small chunks may share one slice. The clock restarts after the pause, so time
        // spent in other events does not count against the next slice.
        if (m_clock.elapsed() >= kSliceMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            m_clock.restart();
        }
    }

private:
    QElapsedTimer m_clock;
};

void openForReading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(u"Cannot open file"_s, file.fileName(), file.errorString(),
                                  file.error());
    }
}

QByteArray readChunk(QFile &file)
{
    QByteArray chunk = file.read(kChunkBytes);
    // read() returns an empty array both at the end and on an error. Throwing on the error lets
    // callers take an empty chunk as the end of the file.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(u"Cannot read file"_s, file.fileName(), file.errorString(),
                                  file.error());
    }
    return chunk;
}

// Takes the paths by value, because the coroutine can be suspended while the caller's strings go
// away. Unequal sizes settle it without reading; otherwise the files are compared chunk by chunk
// until both run out. Two equal files of 2.5 MiB take three rounds with data and a fourth, empty
// one that gives true.
QCoro::Task<bool> sameBytes(QString first, QString second)
{
    QFile a(first);
    QFile b(second);
    openForReading(a);
    openForReading(b);
    if (a.size() != b.size()) {
        co_return false;
    }
    Slicer slicer;
    for (;;) {
        const QByteArray left = readChunk(a);
        const QByteArray right = readChunk(b);
        if (left != right) {
            co_return false;
        }
        if (left.isEmpty()) {
            co_return true;
        }
        co_await slicer.yieldWhenDue();
    }
}

} // namespace

ChatPanelController::ChatPanelController(AppPaths &paths, AttachmentFileChooser &chooser,
                                         ConfirmationPrompt &prompt, QObject *parent)
    : QObject(parent)
    , m_workspace(paths)
    , m_chooser(chooser)
    , m_prompt(prompt)
    , m_trash(platform::Trash::create())
{
}

ChatPanelController::~ChatPanelController() = default;

void ChatPanelController::setInputs(RunConsoleInputs inputs)
{
    // Replaces the inputs as a whole; a pending attachment is kept.
    m_inputs = std::move(inputs);
    Q_EMIT changed();
}

QString ChatPanelController::normalizeStatus(const Agent &agent, bool isExecuting)
{
    // A run in progress overrides the stored status, which may still be that of the previous run.
    return isExecuting ? u"running"_s : agent.executionStatus;
}

bool ChatPanelController::isWaitingForDelegatedWork(const Agent &agent)
{
    return agent.executionStatus == kWaitingForDelegatedWork;
}

QString ChatPanelController::delegatedWaitLabel(const Agent &agent)
{
    return isBlank(agent.activeRunLabel) ? kDefaultDelegatedWaitLabel
                                         : agent.activeRunLabel->trimmed();
}

// Expects a status from normalizeStatus. The agent is needed only for the delegated wait, whose
// label can be its own; a status not listed shows as "Idle".
StatusChip ChatPanelController::statusChipFor(const QString &status, const Agent &agent)
{
    if (status == u"running"_s) {
        return {u"Running"_s, StatusTone::primary};
    }
    if (status == kWaitingForUser) {
        return {u"Waiting For Input"_s, StatusTone::orange};
    }
    if (status == kWaitingForDelegatedWork) {
        return {delegatedWaitLabel(agent), StatusTone::orange};
    }
    if (status == u"completed"_s) {
        return {u"Completed"_s, StatusTone::green};
    }
    if (status == u"cancelled"_s) {
        return {u"Stopped"_s, StatusTone::neutral};
    }
    if (status == u"failed"_s) {
        return {u"Failed"_s, StatusTone::error};
    }
    return {u"Idle"_s, StatusTone::neutral};
}

QString ChatPanelController::formatScheduleLabel(const ScheduleExpressionService &schedules,
                                                 const QString &cron)
{
    const QString trimmed = cron.trimmed();
    try {
        return schedules.describeCron(trimmed);
    } catch (const Exception &) {
        // An expression the service cannot describe is shown as it was written, only trimmed.
        return trimmed;
    }
}

QString ChatPanelController::formatRelative(const Timestamp &time)
{
    // Whole seconds, and the divisions below round down: 59 gives "just now", 3599 gives "59m
    // ago", 3600 gives "1h ago" and 90000 gives "1d ago". A time in the future is negative and
    // also reads "just now".
    const qint64 seconds = (Clock::nowMicros() - time.microsSinceEpoch()) / 1000000;
    if (seconds < 60) {
        return u"just now"_s;
    }
    if (seconds < 3600) {
        return u"%1m ago"_s.arg(seconds / 60);
    }
    if (seconds >= 86400) {
        return u"%1d ago"_s.arg(seconds / 86400);
    }
    return u"%1h ago"_s.arg(seconds / 3600);
}

QString ChatPanelController::composerPlaceholder(const Agent *agent)
{
    if (!agent) {
        return {};
    }
    // The order matters: a delegated wait comes first, since handleSend refuses to send then, and
    // a paused run comes before an open session. composerActionLabel keeps the same order, so the
    // hint and the button agree.
    if (isWaitingForDelegatedWork(*agent)) {
        return delegatedWaitLabel(*agent) + u"..."_s;
    }
    if (waitsForUser(*agent)) {
        return u"Reply to continue this run..."_s;
    }
    if (!isBlank(agent->activeLlmSessionId)) {
        return u"Message this agent..."_s;
    }
    return u"Ask the agent to start a run..."_s;
}

QString ChatPanelController::composerActionLabel(const Agent *agent)
{
    if (!agent) {
        return u"Send"_s;
    }
    if (isWaitingForDelegatedWork(*agent)) {
        return delegatedWaitLabel(*agent);
    }
    if (waitsForUser(*agent)) {
        return u"Continue"_s;
    }
    if (isBlank(agent->activeLlmSessionId)) {
        return u"Run"_s;
    }
    return u"Send"_s;
}

// Shown only until the agent has run once, and only if it has steps or deliverables to list.
bool ChatPanelController::showsQuickStart(const Agent &agent)
{
    return !agent.lastExecutionTime
           && (!agent.onboardingSteps.isEmpty() || !agent.expectedDeliverables.isEmpty());
}

QString ChatPanelController::attachmentName(const QString &chosenPath)
{
    // After this a Windows path such as C:\docs\a.pdf splits at "/" too and gives a.pdf. A path
    // ending in a separator leaves an empty name and becomes "attachment".
    const QString path = QDir::fromNativeSeparators(chosenPath);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    // "." and ".." name no file of their own and would lead out of the files folder.
    if (name.isEmpty() || name == u"."_s || name == u".."_s) {
        return u"attachment"_s;
    }
    return name;
}

StatusChip ChatPanelController::statusChip() const
{
    const Agent *shown = agent();
    if (!shown) {
        return {u"Idle"_s, StatusTone::neutral};
    }
    return statusChipFor(normalizeStatus(*shown, m_inputs.isExecuting), *shown);
}

std::optional<QString> ChatPanelController::scheduleLabel() const
{
    const Agent *shown = agent();
    if (!shown || !shown->isScheduled || isBlank(shown->cronSchedule)) {
        return std::nullopt;
    }
    return formatScheduleLabel(m_schedules, *shown->cronSchedule);
}

std::optional<QString> ChatPanelController::lastRunLabel() const
{
    const Agent *shown = agent();
    if (!shown || !shown->lastExecutionTime) {
        return std::nullopt;
    }
    return u"Last run "_s + formatRelative(*shown->lastExecutionTime);
}

std::optional<QString> ChatPanelController::runLlmValue() const
{
    if (m_inputs.availableRunLlms.isEmpty()) {
        return std::nullopt;
    }
    for (const EnabledLlmConfig &llm : m_inputs.availableRunLlms) {
        if (llm.id == m_inputs.selectedRunLlmId) {
            return llm.id;
        }
    }
    // The selected id may no longer be among the available ones; the first entry is shown then.
    return m_inputs.availableRunLlms.first().id;
}

void ChatPanelController::chooseRunLlm(const QString &llmId)
{
    if (canChooseRunLlm() && m_inputs.onRunLlmChanged) {
        m_inputs.onRunLlmChanged(llmId);
    }
}

bool ChatPanelController::showsQuickStart() const
{
    return agent() && showsQuickStart(*agent());
}

bool ChatPanelController::isWaitingForDelegatedWork() const
{
    return agent() && isWaitingForDelegatedWork(*agent());
}

QString ChatPanelController::placeholder() const
{
    return composerPlaceholder(agent());
}

QString ChatPanelController::actionLabel() const
{
    return composerActionLabel(agent());
}

QString ChatPanelController::stopTooltip() const
{
    return isWaitingForDelegatedWork() ? u"Stop supervisor wait. Worker continues."_s
                                       : u"Stop Execution"_s;
}

void ChatPanelController::stop()
{
    if (m_inputs.onStopExecution) {
        m_inputs.onStopExecution();
    }
}

// Returns whether the message was accepted. It is refused during a delegated wait, or when there
// is neither text nor an attachment; an attachment alone is enough.
bool ChatPanelController::handleSend(const QString &composerText)
{
    if (isWaitingForDelegatedWork()) {
        return false;
    }
    const QString text = composerText.trimmed();
    if (text.isEmpty() && !m_pending) {
        return false;
    }
    std::optional<QString> fileName;
    std::optional<QString> relativePath;
    if (m_pending) {
        fileName = m_pending->fileName;
        relativePath = m_pending->relativePath;
    }
    // The callback may rebuild the panel; the inputs are kept alive through the call.
    const auto send = m_inputs.onSendMessage;
    // Cleared before the call, so a callback that leads back here cannot send the same file twice.
    m_pending.reset();
    if (send) {
        send(text, fileName, relativePath);
    }
    Q_EMIT changed();
    return true;
}

// Only one pick runs at a time. The flag is set before the first wait and reset on success, cancel
// and failure alike, as long as the controller still exists; otherwise no further file could be
// picked.
QCoro::Task<> ChatPanelController::handlePickAttachment()
{
    if (!agent() || m_picking) {
        co_return;
    }
    m_picking = true;
    Q_EMIT changed();

    PaneGuard guard(this);
    std::optional<PendingAttachment> picked;
    try {
        // The guard is passed by reference and lives in this coroutine, which waits here until the
        // callee is done with it.
        picked = co_await chooseAndCopy(agent()->id, guard);
    } catch (...) {
        if (guard) {
            m_picking = false;
            Q_EMIT changed();
        }
        throw;
    }
    if (!guard) {
        co_return;
    }
    // A cancelled dialog gives no value, so a file attached earlier stays pending.
    if (picked) {
        m_pending = std::move(picked);
    }
    m_picking = false;
    Q_EMIT changed();
}

QCoro::Task<std::optional<PendingAttachment>>
ChatPanelController::chooseAndCopy(QString agentId, const PaneGuard &guard)
{
    const std::optional<QString> chosen = co_await m_chooser.chooseFile();
    // Nothing has been created on disk yet, so cancelling leaves no trace.
    if (!guard || !chosen) {
        co_return std::nullopt;
    }
    const QString name = attachmentName(*chosen);
    const QString folder = m_workspace.agentFilesPath(agentId);
    FileIo::ensureDirectory(folder);
    co_await copyAttachment(*chosen, QDir::toNativeSeparators(QDir(folder).filePath(name)), m_trash,
                            guard);
    if (!guard) {
        co_return std::nullopt;
    }
    // The relative path always uses "/", for example files/report.pdf, whatever separator the
    // platform has.
    const PendingAttachment copied{u"files/"_s + name, name};
    co_return copied;
}

// Works from its parameters alone. The trash is held by a shared pointer, so it outlives a
// controller destroyed during the copy.
QCoro::Task<> ChatPanelController::copyAttachment(QString source, QString target,
                                                  std::shared_ptr<platform::Trash> trash,
                                                  const PaneGuard &guard)
{
    const QFileInfo targetInfo(target);
    if (targetInfo.exists()) {
        // A file picked from the files folder itself is already in place.
        if (QFileInfo(source).canonicalFilePath() == targetInfo.canonicalFilePath()) {
            co_return;
        }
        // A folder of that name has no bytes to compare, so it skips this check.
        if (!targetInfo.isDir()) {
            const bool same = co_await sameBytes(source, target);
            // Equal content needs no second copy, and the existing file stays untouched.
            if (same || !guard) {
                co_return;
            }
        }
    }

    QFile input(source);
    openForReading(input);
    // QSaveFile writes to a temporary file and puts it in the target's place only on commit, so
    // until then an existing file keeps its content.
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly)) {
        throw FileSystemException(u"Cannot write file"_s, target, output.errorString(),
                                  output.error());
    }
    Slicer slicer;
    for (;;) {
        const QByteArray chunk = readChunk(input);
        if (chunk.isEmpty()) {
            break;
        }
        // A short write, as on a full disk, discards the temporary file and fails instead of
        // leaving a truncated attachment.
        if (output.write(chunk) != chunk.size()) {
            output.cancelWriting();
            throw FileSystemException(u"Cannot write file"_s, target, output.errorString(),
                                      output.error());
        }
        co_await slicer.yieldWhenDue();
        // The panel went away during the pause: the partial copy is dropped and the target is left
        // as it was.
        if (!guard) {
            output.cancelWriting();
            co_return;
        }
    }
    // A different file of the same name may be the agent's own work: it goes to the trash,
    // where the user can get it back, only once the new copy is complete.
    if (QFileInfo::exists(target)) {
        try {
            trash->moveToTrash(target);
        } catch (...) {
            // If the old file cannot be moved away, the new copy is given up, so the old one is
            // not overwritten.
            output.cancelWriting();
            throw;
        }
    }
    if (!output.commit()) {
        throw FileSystemException(u"Cannot write file"_s, target, output.errorString(),
                                  output.error());
    }
}

void ChatPanelController::startPickAttachment()
{
    m_tasks.start(u"Attach a file"_s, handlePickAttachment());
}

void ChatPanelController::clearPendingAttachment()
{
    // Signals only when there was something to remove.
    if (m_pending) {
        m_pending.reset();
        Q_EMIT changed();
    }
}

QCoro::Task<> ChatPanelController::confirmClearChat()
{
    ConfirmationRequest request;
    request.title = u"Clear Chat History?"_s;
    request.text = u"Are you sure you want to delete all messages in this chat? This action "
                   "cannot be undone."_s;
    request.cancelLabel = u"Cancel"_s;
    request.confirmLabel = u"Clear"_s;
    request.destructive = true;
    // Made before the dialog opens, so it can tell afterwards whether the controller survived the
    // wait.
    PaneGuard guard(this);
    const bool confirmed = co_await m_prompt.confirm(std::move(request));
    if (!guard || !confirmed) {
        co_return;
    }
    // Read only after the answer, so it is the callback in force at that moment, and copied so
    // that it stays alive if calling it replaces the inputs.
    const auto clear = m_inputs.onClearChatHistory;
    if (clear) {
        clear();
    }
}

void ChatPanelController::startConfirmClearChat()
{
    m_tasks.start(u"Clear chat history"_s, confirmClearChat());
}

} // namespace tovrin
