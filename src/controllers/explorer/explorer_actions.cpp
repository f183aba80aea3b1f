/*
 * Turns a choice in an explorer context menu into dialogs, service calls and updates of the
 * sidebar state. targetOf reads the clicked row into a target, dispatch counts the action as
 * running, and runAction picks the branch for the chosen value. The actions are coroutines, so the
 * explorer can leave or the state object can be destroyed while they wait; they therefore test
 * isShown before they use m_state again. release and dispatch share m_running and m_released to
 * settle which of them schedules the object's deletion.
 */
#include "controllers/explorer/explorer_actions.h"

#include "controllers/explorer/agent_sidebar_state.h"
#include "models/exceptions.h"
#include "services/agents/agent_files_service.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "services/system/external_url_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"

#include <QFile>
#include <QModelIndex>

using namespace Qt::StringLiterals;

namespace tovrin {

// Reads the template from the Qt resources built into the program, so it needs no file on disk.
// newPage calls this before it writes, so a throw here leaves no half-made page.
QString ExplorerActions::pageSkeleton()
{
    QFile file(u":/explorer/page_skeleton.html"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(u"The page skeleton is missing from the program."_s);
    }
    return QString::fromUtf8(file.readAll());
}

// m_state is a QPointer, which turns null by itself when the state object is destroyed; isShown
// relies on that. A null externalUrls is replaced here, so reveal can use the pointer without a
// test.
ExplorerActions::ExplorerActions(AgentSidebarState &state, std::shared_ptr<ExplorerPrompts> prompts,
                                 std::unique_ptr<ExternalUrlService> externalUrls)
    : m_state(&state)
    , m_prompts(std::move(prompts))
    , m_files(std::make_unique<AgentFilesService>(AppPaths::instance()))
    , m_skills(std::make_unique<SkillService>(AppPaths::instance()))
    , m_externalUrls(externalUrls ? std::move(externalUrls)
                                  : std::make_unique<ExternalUrlService>())
{
}

// Defined here and not in the header, because the header only forward-declares AgentFilesService
// and SkillService, and unique_ptr needs the complete types to delete them.
ExplorerActions::~ExplorerActions() = default;

void ExplorerActions::release()
{
    // Cleared first, so actions that are still waiting see isShown as false when they resume, and
    // status and error fall silent.
    m_shown = false;
    m_released = true;
    // With actions still running, deletion is left to dispatch, which schedules it when the last
    // one ends. Deleting now would pull m_files or m_skills out from under a call in flight.
    if (m_running == 0) {
        deleteLater();
    }
}

std::optional<ExplorerMenuTarget> ExplorerActions::targetOf(const QModelIndex &row)
{
    // An invalid index also yields an invalid QVariant, so it ends as "no menu" like a row without
    // the role. A stored -1 is refused too, while 0 counts as a menu kind.
    const QVariant menu = row.data(AgentSidebarState::menuRole);
    if (!menu.isValid() || menu.toInt() < 0) {
        return std::nullopt;
    }
    ExplorerMenuTarget target;
    target.kind = ExplorerMenuKind(menu.toInt());
    // A role the row doesn't supply becomes an empty string, so a target can have empty fields,
    // depending on the kind of row.
    target.agentId = row.data(AgentSidebarState::agentIdRole).toString();
    target.folderName = row.data(AgentSidebarState::folderNameRole).toString();
    target.itemName = row.data(AgentSidebarState::itemNameRole).toString();
    return target;
}

// Drops the message when the explorer isn't shown or no handler is set. Callers can report without
// a check of their own; isShown comes first because it also proves m_state isn't null.
void ExplorerActions::status(const QString &message) const
{
    if (isShown() && m_state->inputs().onStatus) {
        m_state->inputs().onStatus(message);
    }
}

void ExplorerActions::error(const QString &message) const
{
    if (isShown() && m_state->inputs().onError) {
        m_state->inputs().onError(message);
    }
}

// Gives the text for dialog titles and falls back to the id when the agent isn't found, so a title
// is never left without a subject for a known id.
QString ExplorerActions::agentName(const QString &agentId) const
{
    const std::shared_ptr<Agent> agent = m_state->agentById(agentId);
    return agent ? agent->name : agentId;
}

QString ExplorerActions::agentFolder(const QString &agentId) const
{
    return AppPaths::instance().agentRootPath(agentId);
}

QCoro::Task<> ExplorerActions::dispatch(QString value, ExplorerMenuTarget target)
{
    // This also guarantees a live m_state for runAction, which dereferences it at once.
    if (!isShown()) {
        co_return;
    }
    // Kept alive by release() until this ends.
    ++m_running;
    // The exception is held back until the count has been lowered. If it escaped directly,
    // m_running would stay above zero and a released object would never be deleted.
    std::exception_ptr failure;
    try {
        co_await runAction(std::move(value), std::move(target));
    } catch (...) {
        failure = std::current_exception();
    }
    // The decrement has to be the left operand, so that it runs even when nothing was released.
    // With two actions running at release(), the first to end lowers the count to 1 and deletes
    // nothing; the second reaches 0 and schedules the deletion. deleteLater waits for the event
    // loop, so this coroutine can still finish.
    if (--m_running == 0 && m_released) {
        deleteLater();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Compares value with the known names in turn; an unknown value matches no branch and does
// nothing. The parameters are taken by value because a coroutine keeps its own copies, which stay
// valid across each co_await.
QCoro::Task<> ExplorerActions::runAction(QString value, ExplorerMenuTarget target)
{
    const auto &inputs = m_state->inputs();
    // May be null when the target has no agent, as for a folder, or when the id is unknown. The
    // branches that hand the agent to a handler test it; the others work from the id alone.
    const std::shared_ptr<Agent> agent = m_state->agentById(target.agentId);
    const QString &id = target.agentId;
    if (value == u"new_agent"_s) {
        if (inputs.onNewAgent) {
            // The handler receives the result of folderStorageValue, not the folder name as the
            // row carries it.
            inputs.onNewAgent(AgentSidebarState::folderStorageValue(target.folderName));
        }
    } else if (value == u"rename_folder"_s) {
        // The menu's folder is checked again: "Agents" is never renamed or deleted.
        if (target.folderName != AgentSidebarState::kDefaultFolder) {
            co_await renameFolder(target.folderName);
        }
    } else if (value == u"delete_folder"_s) {
        if (target.folderName != AgentSidebarState::kDefaultFolder) {
            co_await deleteFolder(target.folderName);
        }
    } else if (value == u"rename"_s) {
        if (agent && inputs.onRenameAgent) {
            inputs.onRenameAgent(agent);
        }
    } else if (value == u"delete"_s) {
        if (agent && inputs.onDeleteAgent) {
            inputs.onDeleteAgent(agent);
        }
    } else if (value == u"reveal_in_file_explorer"_s) {
        co_await reveal(agentFolder(id));
    } else if (value == u"reveal_logs"_s) {
        co_await reveal(AppPaths::join(agentFolder(id), u"logs"_s));
    } else if (value == u"reveal_skills"_s) {
        co_await reveal(AppPaths::join(agentFolder(id), u"skills"_s));
    } else if (value == u"reveal_skill"_s) {
        co_await reveal(
            AppPaths::join(AppPaths::join(agentFolder(id), u"skills"_s), target.itemName));
    } else if (value == u"reveal_file"_s) {
        QString path;
        // Needs its own try: the path is worked out before reveal starts, so reveal's handler
        // wouldn't catch a throw from userFilePath.
        try {
            path = m_files->userFilePath(id, target.itemName);
        } catch (const std::exception &failure) {
            error(u"Failed to reveal path: "_s + errorText(failure));
            co_return;
        }
        co_await reveal(path);
    } else if (value == u"copy_agent_path"_s) {
        copyPath([&] { return agentFolder(id); }, u"Copied agent path"_s);
    } else if (value == u"copy_skill_path"_s) {
        copyPath(
            [&] {
                return AppPaths::join(AppPaths::join(agentFolder(id), u"skills"_s),
                                      target.itemName);
            },
            u"Copied skill path"_s);
    } else if (value == u"copy_file_path"_s) {
        // The path is passed as a function so that a throw from userFilePath happens inside
        // copyPath's try and is reported there. Capturing by reference works because copyPath
        // calls it before returning.
        copyPath([&] { return m_files->userFilePath(id, target.itemName); }, u"Copied file path"_s);
    } else if (value == u"copy_logs_path"_s) {
        copyPath([&] { return AppPaths::join(agentFolder(id), u"logs"_s); }, u"Copied logs path"_s);
    } else if (value == u"open_skill"_s) {
        m_state->openAgentFile(id, u"skill:"_s + target.itemName);
    } else if (value == u"open_logs"_s) {
        m_state->openAgentFile(id, u"workspace:./logs"_s);
    } else if (value == u"new_skill"_s) {
        co_await newSkill(id);
    } else if (value == u"rename_skill"_s) {
        co_await renameSkill(id, target.itemName);
    } else if (value == u"new_page"_s) {
        co_await newPage(id);
    } else if (value == u"new_scalar"_s) {
        co_await newScalar(id);
    } else if (value == u"new_table"_s) {
        co_await newTable(id);
    } else if (value == u"clear_logs"_s) {
        co_await clearLogs(id);
    } else if (value == u"delete_page"_s || value == u"delete_scalar"_s
               || value == u"delete_table"_s || value == u"delete_file"_s) {
        // The value goes along because deleteItem serves four of them and chooses the texts, the
        // tab and the service from it.
        co_await deleteItem(value, target);
    }
}

namespace {

// A dialog asking for one name.
ExplorerPrompts::TextRequest nameRequest(QString title, QString label, QString hint,
                                         QString actionLabel, bool enterSubmits, QString text)
{
    ExplorerPrompts::TextRequest request;
    request.title = std::move(title);
    request.label = std::move(label);
    request.hint = std::move(hint);
    request.text = std::move(text);
    request.actionLabel = std::move(actionLabel);
    request.enterSubmits = enterSubmits;
    return request;
}

} // namespace

// Shows a name dialog and returns the normalised text. A cancel and an explorer that has left both
// give none, so callers need one test and may use m_state right after it.
QCoro::Task<std::optional<QString>> ExplorerActions::askName(ExplorerPrompts::TextRequest request,
                                                             QString (*normalize)(const QString &))
{
    // Empty after normalising keeps the dialog open.
    request.accepts = [normalize](const QString &text) { return !normalize(text).isEmpty(); };
    const std::optional<QString> answer = co_await m_prompts->askText(request);
    if (!answer || !isShown()) {
        co_return std::nullopt;
    }
    co_return normalize(*answer);
}

QCoro::Task<> ExplorerActions::renameFolder(QString folder)
{
    // Collected before the dialog opens and captured by value, so the check in accepts works on
    // this list and doesn't touch m_state while the dialog is up.
    const QStringList known =
        ExplorerMenuRules::knownFolderNames(m_state->inputs().agents, m_state->createdFolders());
    ExplorerPrompts::TextRequest request;
    request.title = u"Rename Folder"_s;
    request.label = u"Folder Name"_s;
    request.text = folder;
    request.actionLabel = u"Rename"_s;
    request.enterSubmits = true;
    request.accepts = [folder, known](const QString &text) {
        return ExplorerMenuRules::acceptsFolderRename(
            folder, ExplorerMenuRules::normalizeFolderName(text), known);
    };
    const std::optional<QString> answer = co_await m_prompts->askText(request);
    if (!answer || !isShown()) {
        co_return;
    }
    // The answer is the raw field text, so it's normalised again here, in the same way as accepts
    // did to judge it.
    const QString newName = ExplorerMenuRules::normalizeFolderName(*answer);
    // The sidebar's own state changes before the handler is told, so the handler runs against the
    // new folder name. deleteFolder keeps the same order.
    m_state->renameFolderState(folder, newName);
    if (m_state->inputs().onRenameFolder) {
        m_state->inputs().onRenameFolder(folder, newName);
    }
}

QCoro::Task<> ExplorerActions::deleteFolder(QString folder)
{
    // Counted before the question, because the number of agents in the folder goes into the
    // confirmation text.
    const int count = int(m_state->folderAgents(folder).size());
    const bool confirmed = co_await m_prompts->confirm(
        u"Delete Folder"_s, ExplorerMenuRules::deleteFolderMessage(folder, count), u"Delete"_s);
    if (!confirmed || !isShown()) {
        co_return;
    }
    m_state->removeFolderState(folder);
    if (m_state->inputs().onDeleteFolder) {
        m_state->inputs().onDeleteFolder(folder);
    }
}

QCoro::Task<> ExplorerActions::newTable(QString agentId)
{
    const ExplorerPrompts::TextRequest request =
        nameRequest(u"New Data Table for "_s + agentName(agentId), u"Table name"_s,
                    u"e.g. support_tickets"_s, u"Create"_s, true, {});
    const std::optional<QString> typed =
        co_await askName(request, &ExplorerMenuRules::normalizeDataName);
    if (!typed) {
        co_return;
    }
    const QString name = *typed;
    try {
        co_await AgentTableService::instance().createTable(agentId, name);
    } catch (const std::exception &failure) {
        // Two-argument arg() fills both places in one pass, so a "%2" inside the name isn't
        // mistaken for a placeholder.
        error(u"Could not create table \"%1\": %2"_s.arg(name, errorText(failure)));
        co_return;
    }
    // The table exists by now even if the explorer left meanwhile; only the sidebar update and the
    // new tab are skipped.
    if (!isShown()) {
        co_return;
    }
    m_state->rebuild();
    // For the name support_tickets the tab is "workspace:data/tables/support_tickets.json".
    // deleteItem builds the same string to close the tab, so the two must change together.
    m_state->openAgentFile(agentId, u"workspace:data/tables/%1.json"_s.arg(name));
}

QCoro::Task<> ExplorerActions::newScalar(QString agentId)
{
    const ExplorerPrompts::TextRequest request =
        nameRequest(u"New Data Scalar for "_s + agentName(agentId), u"Scalar name"_s,
                    u"e.g. total_revenue"_s, u"Define..."_s, true, {});
    const std::optional<QString> typed =
        co_await askName(request, &ExplorerMenuRules::normalizeDataName);
    if (!typed) {
        co_return;
    }
    const QString name = *typed;
    // Unlike newTable, this calls no service: the scalar is only registered as pending, and the
    // tab opened next is where it gets defined. It has to be registered before the tab opens.
    m_state->addPendingScalar(agentId, name);
    m_state->openAgentFile(agentId, u"workspace:data/scalars/%1.json"_s.arg(name));
}

QCoro::Task<> ExplorerActions::newPage(QString agentId)
{
    const ExplorerPrompts::TextRequest request =
        nameRequest(u"New Page for "_s + agentName(agentId), u"Page ID"_s, u"daily-briefing"_s,
                    u"Create"_s, true, {});
    const std::optional<QString> typed =
        co_await askName(request, &ExplorerMenuRules::normalizePageId);
    if (!typed) {
        co_return;
    }
    const QString pageId = *typed;
    try {
        // The list is fetched after the dialog closes, so the duplicate check sees pages that
        // appeared while the user was typing.
        const QList<AgentPage> pages = co_await AgentPageService::instance().listPages(agentId);
        QStringList names;
        for (const AgentPage &page : pages) {
            names.append(page.name);
        }
        // A page id becomes a file name, and an existing page would lose its template.
        const std::optional<QString> problem = ExplorerMenuRules::pageIdProblem(pageId, names);
        if (problem) {
            error(u"Failed to create page: "_s + *problem);
            co_return;
        }
        const QString skeleton = pageSkeleton();
        co_await AgentPageService::instance().writePage(agentId, pageId, skeleton);
    } catch (const std::exception &failure) {
        error(u"Failed to create page: "_s + errorText(failure));
        co_return;
    }
    if (!isShown()) {
        co_return;
    }
    m_state->rebuild();
    // For agent a1 and page daily-briefing this gives "page::a1::daily-briefing", the form
    // deleteItem uses to close it.
    m_state->openAgentFile(agentId, u"page::%1::%2"_s.arg(agentId, pageId));
    status(u"Created page \"%1\"."_s.arg(pageId));
}

QCoro::Task<> ExplorerActions::newSkill(QString agentId)
{
    // Enter doesn't submit here, nor in renameSkill, unlike the dialogs for tables, scalars and
    // pages.
    const ExplorerPrompts::TextRequest request =
        nameRequest(u"New Skill for "_s + agentName(agentId), u"Skill Name"_s,
                    u"my_skill or my_skill.md"_s, u"Create"_s, false, {});
    const std::optional<QString> typed =
        co_await askName(request, &ExplorerMenuRules::normalizeFolderName);
    if (!typed) {
        co_return;
    }
    const QString name = *typed;
    try {
        co_await m_skills->createSkill(agentId, name);
    } catch (const std::exception &failure) {
        error(u"Failed to create skill: "_s + errorText(failure));
        co_return;
    }
    if (!isShown()) {
        co_return;
    }
    m_state->rebuild();
    // The service gets the name as normalised by askName, while the tab name takes a further step
    // through normalizeSkillTabName.
    m_state->openAgentFile(agentId, u"skill:"_s + ExplorerMenuRules::normalizeSkillTabName(name));
    status(u"Created skill \"%1\"."_s.arg(name));
}

QCoro::Task<> ExplorerActions::renameSkill(QString agentId, QString fileName)
{
    const ExplorerPrompts::TextRequest request =
        nameRequest(u"Rename Skill"_s, u"Skill Name"_s, u"new_skill_name"_s, u"Rename"_s, false,
                    ExplorerMenuRules::skillRenamePrefill(fileName));
    const std::optional<QString> typed =
        co_await askName(request, &ExplorerMenuRules::normalizeFolderName);
    if (!typed) {
        co_return;
    }
    const QString name = *typed;
    try {
        co_await m_skills->renameSkill(agentId, fileName, name);
    } catch (const std::exception &failure) {
        error(u"Failed to rename skill: "_s + errorText(failure));
        co_return;
    }
    if (!isShown()) {
        co_return;
    }
    m_state->rebuild();
    status(u"Renamed \"%1\" to \"%2\"."_s.arg(fileName, name));
}

QCoro::Task<> ExplorerActions::deleteItem(QString value, ExplorerMenuTarget target)
{
    // Holds what differs between the kinds, so the dialog, the error report and the closing of the
    // tab are written once.
    struct Kind
    {
        QString title;
        QString message;
        QString tab;
        QString failure;
    };
    // These refer into the coroutine's own copy of target, so they remain valid after each wait.
    const QString &name = target.itemName;
    const QString &agentId = target.agentId;
    Kind kind;
    if (value == u"delete_table"_s) {
        kind = {u"Delete Table"_s,
                u"Move \"%1\" (definition and rows) to the recycle bin?"_s.arg(name),
                u"workspace:data/tables/%1.json"_s.arg(name), u"Failed to delete table: "_s};
    } else if (value == u"delete_scalar"_s) {
        kind = {u"Delete Scalar"_s, u"Move \"%1\" to the recycle bin?"_s.arg(name),
                u"workspace:data/scalars/%1.json"_s.arg(name), u"Failed to delete scalar: "_s};
    } else if (value == u"delete_page"_s) {
        kind = {u"Delete Page"_s, u"Move \"%1\" to the recycle bin?"_s.arg(name),
                u"page::%1::%2"_s.arg(agentId, name), u"Failed to delete page: "_s};
    } else {
        // Covers delete_file, the one value left over. Its failure text names the file, and its
        // tab is keyed by "file:" and the item name.
        kind = {u"Delete File"_s, u"Move \"%1\" to the recycle bin?"_s.arg(name), u"file:"_s + name,
                u"Failed to delete \"%1\": "_s.arg(name)};
    }
    const bool confirmed = co_await m_prompts->confirm(kind.title, kind.message, u"Delete"_s);
    if (!confirmed || !isShown()) {
        co_return;
    }
    try {
        if (value == u"delete_table"_s) {
            co_await AgentTableService::instance().deleteTable(agentId, name);
        } else if (value == u"delete_scalar"_s) {
            co_await AgentScalarService::instance().deleteScalar(agentId, name);
        } else if (value == u"delete_page"_s) {
            co_await AgentPageService::instance().deletePage(agentId, name);
        } else {
            co_await m_files->deleteFile(agentId, name);
        }
    } catch (const std::exception &failure) {
        error(kind.failure + errorText(failure));
        co_return;
    }
    if (!isShown()) {
        co_return;
    }
    // The tab is closed only after the deletion succeeded; a failure has returned above and leaves
    // it open.
    if (m_state->inputs().onCloseEditorTab) {
        m_state->inputs().onCloseEditorTab(kind.tab);
    }
    // newScalar may have registered this name as pending, so that entry has to go as well.
    if (value == u"delete_scalar"_s) {
        m_state->removePendingScalar(agentId, name);
    } else {
        m_state->rebuild();
    }
    status(u"Moved \"%1\" to the recycle bin."_s.arg(name));
}

QCoro::Task<> ExplorerActions::clearLogs(QString agentId)
{
    const bool confirmed = co_await m_prompts->confirm(
        u"Clear Logs"_s,
        u"Move all items in %1's logs folder to the recycle bin?"_s.arg(agentName(agentId)),
        u"Clear Logs"_s);
    if (!confirmed || !isShown()) {
        co_return;
    }
    int count = 0;
    try {
        // Stays 0 unless the call succeeds, and a failure returns before the count reaches the
        // message.
        count = co_await m_files->clearLogs(agentId);
    } catch (const std::exception &failure) {
        error(u"Failed to clear logs: "_s + errorText(failure));
        co_return;
    }
    if (!isShown()) {
        co_return;
    }
    m_state->rebuild();
    status(ExplorerMenuRules::clearLogsMessage(count));
}

// Reports its own failures, so the branches in runAction can await it without a try. It needs no
// isShown test afterwards, since error makes one.
QCoro::Task<> ExplorerActions::reveal(QString path)
{
    try {
        co_await m_externalUrls->revealPath(path);
    } catch (const std::exception &failure) {
        error(u"Failed to reveal path: "_s + errorText(failure));
    }
}

// Both working out the path and writing to the clipboard can throw, so both sit in the try. The
// success message comes after it and is skipped on failure.
void ExplorerActions::copyPath(const std::function<QString()> &path, const QString &message)
{
    try {
        m_prompts->copyText(path());
    } catch (const std::exception &failure) {
        error(u"Failed to copy path: "_s + errorText(failure));
        return;
    }
    status(message);
}

} // namespace tovrin
