/*
 * Describes five function tools to a model and turns a call to one of them into a typed request on
 * the shared IimService. The definitions and execute are tied together by plain strings: the tool
 * names and argument keys put in the schemas are the ones execute compares and reads, so a rename
 * has to be made on both sides. A call goes from the name match through the argument helpers into
 * a request, then to the awaited service method, whose result is encoded as JSON text. A missing
 * required argument throws before the service is reached.
 */
#include "services/iim/tools/iim_tool.h"

#include "models/exceptions.h"
#include "models/tool_schema.h"
#include "services/iim/services/iim_service.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

const char *const kInstanceIdDescription = "Optional IIM instance id. Defaults to \"default\".";

Json stringProperty(const char *description)
{
    return ToolSchema::property("string", QString::fromUtf8(description));
}

// The required list has two empty forms: std::nullopt leaves requiredList unset, as iim_get_state
// and iim_get_information_needs do, while an empty vector would pass on an empty JSON array. For
// iim_init, {"focus"} becomes ["focus"].
Json definition(const char *name, const char *description, Json properties,
                std::optional<std::vector<const char *>> required)
{
    std::optional<Json> requiredList;
    if (required) {
        requiredList = Json::array();
        for (const char *key : *required) {
            requiredList->push_back(key);
        }
    }
    return ToolSchema::function(name, QString::fromUtf8(description),
                                ToolSchema::parameters(std::move(properties), requiredList));
}

// Folds a blank value into a missing one, so callers have a single case to test: an "instance_id"
// of "" reaches the service as std::nullopt, not as an empty id.
std::optional<QString> optionalText(const Json &arguments, const char *key)
{
    std::optional<QString> text = trimmedTextOf(arguments, {key});
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Builds on optionalText, so a blank required argument fails just like a missing one: an empty
// "focus" raises "focus is required.".
QString requiredText(const Json &arguments, const char *key)
{
    std::optional<QString> text = optionalText(arguments, key);
    if (!text) {
        throw ArgumentError(QString::fromUtf8(key) + u" is required."_s);
    }
    return *text;
}

bool flag(const Json &arguments, const char *key)
{
    return lenientBoolOf(arguments, {key}, false);
}

// Reads leniently: a missing key or a value that is not an array gives an empty list instead of an
// error. Elements are taken in their text form and trimmed, and blank ones are dropped, so [" a ",
// "  ", "b"] gives "a", "b". Order and duplicates are kept.
QStringList textList(const Json &arguments, const char *key)
{
    QStringList list;
    const Json *value = firstPresent(arguments, {key});
    if (value && value->is_array()) {
        for (const Json &element : *value) {
            const QString text = textForm(element).trimmed();
            if (!text.isEmpty()) {
                list.append(text);
            }
        }
    }
    return list;
}

// Shared last step of the five branches of execute. It runs after the service call has returned,
// so a service error never gets a success result. The duration is the caller's figure, passed
// through and not measured here.
ToolExecutionResult completed(const QString &toolName, const Json &output, qint64 durationMs)
{
    Json metadata = Json::object();
    metadata["tool_name"] = toolName;
    return ToolExecutionResult::success(u"IIM tool "_s + toolName + u" completed successfully."_s,
                                        iimJsonEncode(output), std::move(metadata), durationMs);
}

} // namespace

// Keeps a reference and owns nothing: the service must outlive this tool and the calls still
// suspended in execute.
IimTool::IimTool(IimService &service)
    : m_service(service)
{
}

Json IimTool::initDefinition()
{
    // The array schema is put together by hand because it needs an "items" entry giving the
    // element type, next to the type and description that the other properties have.
    Json observations = Json::object();
    observations["type"] = "array";
    observations["items"] = Json::object();
    observations["items"]["type"] = "string";
    observations["description"] =
        "Optional starting observations to process as evidence. Ignored if the instance already "
        "exists and force_reset is not set.";
    Json properties = Json::object();
    properties["instance_id"] = stringProperty(kInstanceIdDescription);
    properties["focus"] = stringProperty("The durable focus this IIM instance should track.");
    properties["world_model_id"] = stringProperty("Optional world model id. Defaults to generic.");
    properties["bootstrap_observations"] = observations;
    properties["force_reset"] = ToolSchema::property(
        "boolean",
        "Set to true to intentionally discard this instance's existing knowledge and information "
        "needs and reinitialize from scratch. Defaults to false. Only use when the user "
        "explicitly wants to start over or the agent is intentionally changing focus for this "
        "instance.");
    // Only "focus" is listed as required, matching the one requiredText call in the iim_init
    // branch of execute; the two must change together.
    return definition("iim_init",
                      "Create or prepare an Incremental Intelligence Module instance for a focus. "
                      "If instance_id is omitted, uses the default IIM instance. If the instance "
                      "already exists, this is a no-op that returns its current state unless "
                      "force_reset is true.",
                      std::move(properties), std::vector<const char *>{"focus"});
}

Json IimTool::observeDefinition()
{
    Json properties = Json::object();
    properties["instance_id"] = stringProperty(kInstanceIdDescription);
    properties["observation"] = stringProperty("Evidence or observation to incorporate.");
    properties["source"] = stringProperty("Optional source label for the evidence.");
    properties["actor"] = stringProperty("Optional actor associated with the observation.");
    return definition(
        "iim_observe",
        "Add meaningful evidence to an IIM instance and update durable understanding.",
        std::move(properties), std::vector<const char *>{"observation"});
}

Json IimTool::qaDefinition()
{
    Json properties = Json::object();
    properties["instance_id"] = stringProperty(kInstanceIdDescription);
    properties["question"] = stringProperty("Question to answer from current IIM state.");
    return definition("iim_qa",
                      "Answer a read-only question from accumulated IIM state. This tool must not "
                      "mutate state.",
                      std::move(properties), std::vector<const char *>{"question"});
}

Json IimTool::getStateDefinition()
{
    Json properties = Json::object();
    properties["instance_id"] = stringProperty(kInstanceIdDescription);
    properties["view"] = stringProperty("Optional view selector. Use \"full\" for full state.");
    return definition("iim_get_state", "Inspect current IIM state for debugging or context.",
                      std::move(properties), std::nullopt);
}

Json IimTool::getInformationNeedsDefinition()
{
    Json properties = Json::object();
    properties["instance_id"] = stringProperty(kInstanceIdDescription);
    properties["priority"] = stringProperty("Optional priority filter: high, medium, or low.");
    properties["status"] = stringProperty("Optional status filter such as open or answered.");
    return definition("iim_get_information_needs",
                      "Inspect currently tracked IIM information needs.", std::move(properties),
                      std::nullopt);
}

std::vector<Json> IimTool::definitions()
{
    return {initDefinition(), observeDefinition(), qaDefinition(), getStateDefinition(),
            getInformationNeedsDefinition()};
}

// The parameters are taken by value because the coroutine suspends while the service works, and
// references to a caller's temporaries could dangle by then. Tool names are compared exactly,
// including case.
QCoro::Task<ToolExecutionResult> IimTool::execute(QString agentId, Json arguments,
                                                  qint64 durationMs, QString toolName)
{
    if (toolName == u"iim_init"_s) {
        IimInitRequest request;
        request.instanceId = optionalText(arguments, "instance_id");
        // Throws while the request is still being filled, so a call without a focus leaves the
        // service untouched.
        request.focus = requiredText(arguments, "focus");
        request.worldModelId = optionalText(arguments, "world_model_id");
        request.bootstrapObservations = textList(arguments, "bootstrap_observations");
        request.forceReset = flag(arguments, "force_reset");
        const IimInitResult result = co_await m_service.init(agentId, std::move(request));
        co_return completed(toolName, result.toJson(), durationMs);
    }
    if (toolName == u"iim_observe"_s) {
        IimObserveRequest request;
        request.instanceId = optionalText(arguments, "instance_id");
        request.observation = requiredText(arguments, "observation");
        request.source = optionalText(arguments, "source");
        request.actor = optionalText(arguments, "actor");
        const IimObserveResult result = co_await m_service.observe(agentId, std::move(request));
        co_return completed(toolName, result.toJson(), durationMs);
    }
    if (toolName == u"iim_qa"_s) {
        IimQaRequest request;
        request.instanceId = optionalText(arguments, "instance_id");
        request.question = requiredText(arguments, "question");
        const IimQaResult result = co_await m_service.qa(agentId, std::move(request));
        co_return completed(toolName, result.toJson(), durationMs);
    }
    if (toolName == u"iim_get_state"_s) {
        IimStateReadRequest request;
        request.instanceId = optionalText(arguments, "instance_id");
        request.view = optionalText(arguments, "view");
        const IimStateView result = co_await m_service.getState(agentId, std::move(request));
        co_return completed(toolName, result.toJson(), durationMs);
    }
    if (toolName == u"iim_get_information_needs"_s) {
        IimInformationNeedsRequest request;
        request.instanceId = optionalText(arguments, "instance_id");
        request.priority = optionalText(arguments, "priority");
        request.status = optionalText(arguments, "status");
        const IimInformationNeedsResult result =
            co_await m_service.getInformationNeeds(agentId, std::move(request));
        co_return completed(toolName, result.toJson(), durationMs);
    }
    // Reached when none of the five names matched. A tool added to definitions() without a branch
    // above would be offered to the model and then end here.
    throw ArgumentError(u"Unsupported IIM tool: "_s + toolName);
}

} // namespace tovrin::iim
