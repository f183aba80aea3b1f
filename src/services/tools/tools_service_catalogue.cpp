// The catalogue of tools: the selectable capabilities, the workspace actions, and the list of
// every tool an agent could call with its MCP servers, built once per key and cached.

#include "services/tools/tools_service.h"

#include <QPromise>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

// ---- Catalogue ----------------------------------------------------------------------------

std::vector<BuiltInCapabilityDefinition> ToolsService::selectableCapabilities()
{
    // Built anew on each call, so callers own the list and may move the schemas out of it, as
    // schemasForCapabilities() does.
    std::vector<BuiltInCapabilityDefinition> capabilities;
    // The names are in alphabetical order and the schemas are not, so the two lists must not be
    // paired by index. A new file tool needs an entry in both, and a row in registerLocalTools(),
    // or executeLocalTool() throws for its name.
    capabilities.push_back({
        .key = u"files"_s,
        .label = u"Files"_s,
        .description = u"Read, write, append, partially update, list, copy, move, create, and "
                       "search agent workspace files and directories."_s,
        .toolNames = {u"append_file"_s, u"copy_file"_s, u"create_directory"_s, u"grep"_s,
                      u"list_directory_files"_s, u"move_file"_s, u"read_file"_s,
                      u"replace_in_file"_s, u"update_markdown_section"_s, u"write_file"_s},
        .toolSchemas = {FileFunctionsTool::copyDefinition(),
                        FileFunctionsTool::createDirectoryDefinition(),
                        FileFunctionsTool::moveDefinition(), FileFunctionsTool::readDefinition(),
                        FileFunctionsTool::writeDefinition(), FileFunctionsTool::appendDefinition(),
                        FileFunctionsTool::replaceDefinition(),
                        FileFunctionsTool::updateMarkdownSectionDefinition(),
                        FileFunctionsTool::listDirectoryDefinition(),
                        FileFunctionsTool::grepDefinition()},
    });
    // The key is also what buildAvailableTools() asks for by its literal text. Renaming it in one
    // place only would drop the memory tools from the list without an error.
    capabilities.push_back({
        .key = u"memory"_s,
        .label = u"Memory"_s,
        .description = u"Save, recall, and search agent memory."_s,
        .toolNames = {u"append_memory_freeform"_s, u"get_memory_value"_s, u"read_memory_freeform"_s,
                      u"read_memory_key_value"_s, u"search_memory"_s, u"set_memory_value"_s},
        .toolSchemas = MemoryTool::definitions(),
    });
    // Two tool names under one key, so an agent gets both or neither. Both are routed to the same
    // handler, executeShellCommand().
    capabilities.push_back({
        .key = u"shell"_s,
        .label = u"Shell"_s,
        .description = u"Run local terminal commands during agent execution."_s,
        .toolNames = {u"run_shell_command"_s, u"run_bash_command"_s},
        .toolSchemas = {ShellTool::runCommandDefinition(), BashTool::runCommandDefinition()},
    });
    return capabilities;
}

ToolsService::ToolList ToolsService::schemasForCapabilities(const QStringList &keys)
{
    ToolList schemas;
    // The outer loop runs over the capabilities and not over the keys, so the result has the order
    // of selectableCapabilities(). The keys {"shell", "files"} give the file schemas first.
    // Unknown keys are ignored and a repeated key adds nothing.
    for (BuiltInCapabilityDefinition &capability : selectableCapabilities()) {
        if (!keys.contains(capability.key, Qt::CaseSensitive)) {
            continue;
        }
        for (Json &schema : capability.toolSchemas) {
            schemas.push_back(std::move(schema));
        }
    }
    return schemas;
}

ToolsService::ToolList ToolsService::alwaysAvailableToolSchemas()
{
    // The two workflow definitions are also part of the list that buildAvailableTools() makes, so
    // joining both lists repeats them.
    return {requestUserInputDefinition(),
            requestFileAccessDefinition(),
            readAgentWorkspaceFileDefinition(),
            updateAgentWorkflowDefinition(),
            runAgentWorkflowDefinition(),
            listPagesDefinition(),
            updatePageDefinition(),
            publishScalarDefinition(),
            publishToTableDefinition(),
            queryTableDefinition(),
            publishToKbDefinition(),
            queryKbDefinition(),
            publishIntakeEventDefinition()};
}

// ---- Available tools and their cache ------------------------------------------------------

QString ToolsService::cacheKey(const QString &agentId, const QStringList &serverIds)
{
    // Sorted so that the same servers in another order share one cache entry: agent a1 with {"s2",
    // "s1"} and with {"s1", "s2"} both give "a1::s1,s2". Duplicates are kept, so {"s1", "s1"} has
    // a key of its own.
    QStringList sorted = serverIds;
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    return agentId + u"::"_s + sorted.join(u',');
}

QCoro::Task<ToolsService::SharedToolList> ToolsService::getAvailableTools(QString agentId,
                                                                          QStringList serverIds)
{
    // Each caller awaits its own copy of the shared future.
    QFuture<SharedToolList> pending = availableToolsFuture(agentId, serverIds);
    // A failed build rethrows its exception here, in every caller that waited for it.
    SharedToolList tools = co_await pending;
    co_return tools;
}

QFuture<ToolsService::SharedToolList>
ToolsService::availableToolsFuture(const QString &agentId, const QStringList &serverIds)
{
    const QString key = cacheKey(agentId, serverIds);
    // Three steps in this order: a finished list, a build under way, a new build. Callers that ask
    // for the same key while a build runs share its future, so the MCP servers are asked once for
    // all of them.
    if (const auto cached = m_toolListCache.constFind(key); cached != m_toolListCache.cend()) {
        return QtFuture::makeReadyFuture(*cached);
    }
    if (const auto pending = m_inFlight.constFind(key); pending != m_inFlight.cend()) {
        return pending->future;
    }
    auto promise = std::make_shared<QPromise<SharedToolList>>();
    promise->start();
    // The id tells this build apart from a later one under the same key, which can exist after
    // invalidateCache() has emptied the table.
    const InFlightBuild build{++m_lastBuildId, promise->future()};
    // Registered before the build starts: a build that needs no wait finishes inside start().
    m_inFlight.insert(key, build);
    m_builds.start(u"Tool list build for "_s + key,
                   completeBuild(key, m_cacheGeneration, build.id, promise, serverIds, agentId));
    // Returned from the local copy and not looked up again, since completeBuild() may already have
    // removed the table entry.
    return build.future;
}

QCoro::Task<> ToolsService::completeBuild(QString key, quint64 generation, quint64 buildId,
                                          std::shared_ptr<QPromise<SharedToolList>> promise,
                                          QStringList serverIds, QString agentId)
{
    try {
        ToolList built = co_await buildAvailableTools(std::move(serverIds), std::move(agentId));
        auto shared = std::make_shared<const ToolList>(std::move(built));
        // The generation was taken when the build started. If invalidateCache() ran meanwhile the
        // numbers differ: the callers already waiting still get this list, but it is not cached
        // and the next request builds a new one.
        if (generation == m_cacheGeneration) {
            m_toolListCache.insert(key, shared);
        }
        promise->addResult(shared);
    } catch (...) {
        // The exception goes to the waiting callers through the future. Nothing is cached, so the
        // next request tries again.
        promise->setException(std::current_exception());
    }
    const auto pending = m_inFlight.constFind(key);
    // Removes only its own entry. After an invalidation the key may belong to a newer build, whose
    // callers would otherwise no longer find it.
    if (pending != m_inFlight.cend() && pending->id == buildId) {
        m_inFlight.erase(pending);
    }
    // Finishing comes last because it can resume the waiting callers. By then the cache and the
    // in-flight table are up to date, so a caller that asks again does not meet this finished
    // build as pending.
    promise->finish();
}

QCoro::Task<ToolsService::ToolList> ToolsService::buildAvailableTools(QStringList serverIds,
                                                                      QString agentId)
{
    ToolList tools = schemasForCapabilities({u"files"_s, u"memory"_s, u"shell"_s});
    tools.push_back(SkillTool::loadDefinition());
    for (Json &schema : m_iim.tools()) {
        tools.push_back(std::move(schema));
    }
    tools.push_back(updateAgentWorkflowDefinition());
    tools.push_back(runAgentWorkflowDefinition());
    // The only step that can wait. With no server ids it returns at once, and the whole build then
    // runs through without suspending. An exception from the source fails the entire list,
    // built-in tools included.
    ToolList mcpTools = co_await mcpToolSchemas(std::move(serverIds), std::move(agentId));
    for (Json &schema : mcpTools) {
        tools.push_back(std::move(schema));
    }
    co_return tools;
}

void ToolsService::invalidateCache()
{
    // Raising the generation is what keeps builds already running from writing their old lists
    // into the emptied cache. Clearing the in-flight table makes new requests start a fresh build
    // instead of joining an old one.
    ++m_cacheGeneration;
    m_toolListCache.clear();
    m_inFlight.clear();
}

QCoro::Task<ToolsService::ToolList>
ToolsService::mcpToolSchemas(QStringList serverIds, QString agentId, bool saveToFileVariants)
{
    // Returns before the schema source is touched, so agents without servers cost no request.
    if (serverIds.isEmpty()) {
        co_return ToolList{};
    }
    ToolList schemas = co_await m_mcpToolSchemaSource->mcpToolSchemas(agentId, serverIds);
    if (!saveToFileVariants) {
        co_return schemas;
    }
    ToolList withVariants =
        co_await m_mcpTools.appendSaveToFileVariants(std::move(schemas), std::move(agentId));
    co_return withVariants;
}

void ToolsService::setMcpToolSchemaSource(std::unique_ptr<McpToolSchemaSource> source)
{
    // A null source is replaced by a plain McpToolSchemaSource, so mcpToolSchemas() can use the
    // pointer without a test. Lists already cached stay until invalidateCache() is called.
    m_mcpToolSchemaSource = source ? std::move(source) : std::make_unique<McpToolSchemaSource>();
}

} // namespace tovrin
