// The codegen folder as it stands: whether its script still matches the workflow document, its
// status, the servers snapshot, and the listing, locating and deleting of its files.

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Throws when the removal fails; deleteCompiledArtifact turns that into a log line.
void removeFolder(const QString &folder)
{
    // A linked folder loses only the link, never the files it points to.
    const bool removed =
        QFileInfo(folder).isSymLink() ? QFile::remove(folder) : QDir(folder).removeRecursively();
    if (!removed) {
        throw FileSystemException(u"Cannot delete the codegen folder"_s, folder);
    }
}

} // namespace

CodegenService::CodegenService()
    : m_planner(AppPaths::instance())
    , m_oauthTokens(McpOAuthClient::service())
{
}

CodegenService::~CodegenService() = default;

// Compares the hash recorded when the script was generated with the hash of the workflow document
// as it reads now. Content decides, not file times: a document edited and then put back to the
// same text is valid again.
QCoro::Task<bool> CodegenService::isCompiledArtifactValid(QString agentId)
{
    const AppPaths &paths = AppPaths::instance();
    QString recordedHash;
    // Only the lookup of the recorded hash is guarded, where any failure means "not valid". An
    // error from readPlan further down reaches the caller.
    try {
        const QString metaPath = paths.agentCodegenMetaPath(agentId);
        if (!FileIo::isFile(paths.agentCodegenScriptPath(agentId)) || !FileIo::isFile(metaPath)) {
            co_return false;
        }
        const Json meta = parseJson(FileIo::readUtf8Strict(metaPath));
        if (!meta.is_object()) {
            co_return false;
        }
        recordedHash = textFormOf(meta, "workflowHash");
    } catch (...) {
        qCDebug(lcCodegen).noquote()
            << u"CodegenService.isCompiledArtifactValid failed: "_s + currentErrorText();
        co_return false;
    }
    // Without a recorded hash nothing can be proved, so the plan is not even read.
    if (recordedHash.isEmpty()) {
        co_return false;
    }
    const QString document = co_await m_planner.readPlan(agentId);
    co_return recordedHash == hashWorkflow(document);
}

QCoro::Task<CodegenStatus> CodegenService::statusForAgent(QString agentId)
{
    // Checked before validity so that an agent without a script reports none. A script whose
    // metadata is missing or unreadable reports invalidated instead.
    if (!FileIo::isFile(AppPaths::instance().agentCodegenScriptPath(agentId))) {
        co_return CodegenStatus::none;
    }
    const bool valid = co_await isCompiledArtifactValid(agentId);
    co_return valid ? CodegenStatus::compiled : CodegenStatus::invalidated;
}

// The agent is taken as a shared pointer by value, which keeps it alive in the coroutine while the
// server configs load.
QCoro::Task<> CodegenService::refreshMcpServersSnapshot(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const Json snapshot = serversSnapshot(selectedServers(configs, agent->mcpServers));
    FileWriteOptions options;
    // The codegen folder has to exist already; a refresh does not bring back one that was deleted.
    options.createParents = false;
    FileIo::writeBytesAtomic(AppPaths::instance().agentCodegenServersPath(agent->id),
                             dumpPrettyUtf8(snapshot), options);
}

// Best effort: a folder that does not exist is fine, and a failed removal is logged without
// telling the caller, who must look at the folder to know the outcome.
QCoro::Task<> CodegenService::deleteCompiledArtifact(QString agentId)
{
    const QString folder = AppPaths::instance().agentCodegenPath(agentId);
    try {
        if (FileIo::isDirectory(folder)) {
            removeFolder(folder);
        }
    } catch (...) {
        qCWarning(lcCodegen).noquote()
            << u"CodegenService.deleteCompiledArtifact failed: "_s + currentErrorText();
    }
    co_return;
}

QCoro::Task<QStringList> CodegenService::listArtifactFiles(QString agentId)
{
    // Hidden files are listed, subfolders and their contents are not. The sort compares character
    // codes, so "Run.py" comes before "main.py" and the order does not depend on the file system
    // or the locale.
    QStringList names = FileIo::listEntries(AppPaths::instance().agentCodegenPath(agentId),
                                            QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    co_return names;
}

// Builds the path without looking at the disk, so a result does not mean that the file exists.
QString CodegenService::artifactFilePath(const QString &agentId, const QString &fileName) const
{
    return AppPaths::instance().agentCodegenPath(agentId) + platform::PathStyle::separator()
           + fileName;
}

} // namespace tovrin
