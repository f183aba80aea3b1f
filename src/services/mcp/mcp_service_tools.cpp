/*
 * Lists a server's tools and calls them, on sessions that are started elsewhere. Both operations
 * wait for initialization, send one request and reshape the reply: tool entries become function
 * schemas, and call results become plain text. Errors derived from std::exception are logged and
 * reported while the service is alive, then turned into a return value instead of reaching the
 * caller.
 */
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/mcp/mcp_log_redactor.h"
#include "services/mcp/mcp_logging.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_internal.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The text of a "tools/call" result: its content items as text, or the whole result.
QString toolResultText(const std::optional<Json> &result)
{
    if (!result) {
        return u"null"_s;
    }
    // For a result that is not an object, the end iterator stands for "no content", which leads to
    // the full dump below.
    const auto content = result->is_object() ? result->find("content") : result->cend();
    if (content != result->cend()) {
        if (!content->is_array()) {
            throw FormatException(u"Tool result \"content\" is not a list."_s);
        }
        QStringList texts;
        for (const Json &item : *content) {
            QString text;
            if (item.is_object()) {
                const auto value = item.find("text");
                // An item without a usable "text", such as an image, is shown as compact JSON
                // instead of being lost.
                text =
                    value != item.end() && !value->is_null() ? textForm(*value) : dumpCompact(item);
            } else {
                text = textForm(item);
            }
            if (!text.trimmed().isEmpty()) {
                texts.append(std::move(text));
            }
        }
        // With nothing left to join, the whole result is returned, so an empty content list gives
        // {"content":[]} and not an empty string.
        if (!texts.isEmpty()) {
            return texts.join(u'\n');
        }
    }
    return dumpCompact(*result);
}

} // namespace

using mcp_internal::errorTextOf;

// A failure gives an empty list, which the caller cannot tell from a server that offers no tools.
QCoro::Task<std::vector<Json>> McpService::listTools(McpServerConfig config, QString agentId)
{
    const std::weak_ptr<int> life = lifeToken();
    const SessionKey key = keyOf(agentId, config.serverId);
    std::exception_ptr failure;
    try {
        co_await waitForInitialization(key);
        const std::optional<Json> result = co_await sendRequest(key, u"tools/list"_s);
        std::vector<Json> schemas;
        const Json *tools = nullptr;
        if (result && result->is_object()) {
            const auto found = result->find("tools");
            // A reply without "tools" is not an error; it yields no schemas.
            tools = found != result->end() ? &*found : nullptr;
        }
        if (tools) {
            if (!tools->is_array()) {
                throw FormatException(u"\"tools\" is not a list."_s);
            }
            schemas.reserve(tools->size());
            for (const Json &tool : *tools) {
                // One malformed entry fails the whole listing, and the schemas built so far are
                // dropped.
                if (!tool.is_object()) {
                    throw FormatException(u"An entry of \"tools\" is not an object."_s);
                }
                Json function = Json::object();
                // Absent members become null: {"name":"read"} gives a function named "read" with
                // null description and parameters.
                function["name"] = tool.value("name", Json());
                function["description"] = tool.value("description", Json());
                function["parameters"] = tool.value("inputSchema", Json());
                Json schema = Json::object();
                schema["type"] = "function";
                schema["function"] = std::move(function);
                schemas.push_back(std::move(schema));
            }
        }
        co_return schemas;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    // Reporting uses the service's own task scope, so it is skipped once the service is gone; the
    // empty list is still returned.
    if (!life.expired()) {
        qCWarning(lcMcp).noquote() << u"Error listing tools for %1: %2"_s.arg(
            config.name, McpLogRedactor::redactBody(errorTextOf(failure)));
        reportError(u"list_tools"_s, config, failure);
    }
    co_return std::vector<Json>{};
}

// The flag in the outcome is true for a failed call, whose text then holds the error message. A
// result the server itself marks as an error still comes back with false, since the flag reflects
// only exceptions caught here.
QCoro::Task<McpService::ToolCallOutcome>
McpService::callToolWithOutcome(McpServerConfig config, QString toolName, Json arguments,
                                QString agentId, std::optional<QString> runId)
{
    const std::weak_ptr<int> life = lifeToken();
    const SessionKey key = keyOf(agentId, config.serverId);
    if (lcMcp().isDebugEnabled()) {
        qCDebug(lcMcp).noquote() << u"Calling tool %1 with args: %2"_s.arg(
            toolName, textForm(McpLogRedactor::redactJson(arguments)));
    }
    std::exception_ptr failure;
    try {
        // Set before the request goes out, so that a server asking for its roots during the call
        // gets the grants of this run. A later call by the same agent to the same server replaces
        // it.
        setRootsContext(agentId, runId, config.serverId);
        co_await waitForInitialization(key);
        Json params = Json::object();
        params["name"] = toolName;
        params["arguments"] = std::move(arguments);
        const std::optional<Json> result =
            co_await sendRequest(key, u"tools/call"_s, std::move(params));
        if (lcMcp().isDebugEnabled()) {
            qCDebug(lcMcp).noquote() << u"Tool %1 result: %2"_s.arg(
                toolName, result ? textForm(McpLogRedactor::redactJson(*result)) : u"null"_s);
        }
        co_return ToolCallOutcome{toolResultText(result), false};
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    // Worked out ahead of the life check because the outcome carries this text even when the
    // service is gone.
    const QString error = errorTextOf(failure);
    if (!life.expired()) {
        qCWarning(lcMcp).noquote()
            << u"Error calling tool %1: %2"_s.arg(toolName, McpLogRedactor::redactBody(error));
        reportError(u"call_tool"_s, config, failure, toolName);
    }
    co_return ToolCallOutcome{u"Error calling tool %1: %2"_s.arg(toolName, error), true};
}

// Drops the failure flag, so a failed call is recognisable only by its text, such as "Error
// calling tool read: ...". Callers that must tell the two apart need callToolWithOutcome().
QCoro::Task<QString> McpService::callTool(McpServerConfig config, QString toolName, Json arguments,
                                          QString agentId, std::optional<QString> runId)
{
    QCoro::Task<ToolCallOutcome> calling =
        callToolWithOutcome(std::move(config), std::move(toolName), std::move(arguments),
                            std::move(agentId), std::move(runId));
    ToolCallOutcome outcome = co_await std::move(calling);
    co_return std::move(outcome.text);
}

} // namespace tovrin
