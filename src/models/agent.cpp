/*
 * Converts an agent record to and from the JSON of "agent.json" and carries older records forward
 * while loading. fromJson first reads the three values the constructor needs, then fills the
 * remaining persisted fields on the shared object, with migrateCapabilityKeys working out the
 * capability set from the same JSON. toJson is its counterpart, so a new persisted field has to be
 * added to both under the same key. The chat history is neither written nor read here.
 */
#include "models/agent.h"

#include "models/strict_json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// One legacy group: the capability key to add and the tool names that imply it, of which a single
// match is enough. The names must be in lower case, since migrateCapabilityKeys lower-cases the
// record's names before comparing.
struct CapabilityTools
{
    const char *key;
    QStringList toolNames;
};

// Built-in capability groups of records saved before capability keys existed, in the order the
// keys are added.
const QList<CapabilityTools> &legacyCapabilities()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<CapabilityTools> capabilities = {
        {"files",
         {u"append_file"_s, u"copy_file"_s, u"create_directory"_s, u"list_directory_files"_s,
          u"move_file"_s, u"read_file"_s, u"replace_in_file"_s, u"update_markdown_section"_s,
          u"write_file"_s}},
        {"memory",
         {u"append_memory_freeform"_s, u"get_memory_value"_s, u"read_memory_freeform"_s,
          u"read_memory_key_value"_s, u"search_memory"_s, u"set_memory_value"_s}},
        {"datasets", {u"list_datasets"_s, u"read_dataset"_s}},
        {"shell", {u"run_shell_command"_s, u"run_bash_command"_s}},
    };
    return capabilities;
}

// Writes an absent time as null instead of leaving its key out, which keeps the set of keys in
// toJson the same for every agent.
Json optionalTime(const std::optional<Timestamp> &value)
{
    return value ? Json(value->toIso8601()) : Json(nullptr);
}

} // namespace

// The parameters hide the fields of the same name. Code added to the body would therefore see the
// parameters, and id and name have already been moved from by then; use this-> to reach the
// fields.
Agent::Agent(QString id, QString name, Timestamp createdAt)
    : id(std::move(id))
    , name(std::move(name))
    , createdAt(createdAt)
{
}

// Works in two stages. A stored key list is taken over without its repeats and non-text elements;
// failing that, the function names in "selectedTools" are collected and matched against the legacy
// groups. Without either array the set is empty.
QStringList Agent::migrateCapabilityKeys(const Json &json)
{
    const auto selected = json.find("selectedCapabilityKeys");
    // An empty array counts as a stored choice and ends the search, so an agent with no capability
    // selected does not regain old ones from "selectedTools". A missing key or a value that is not
    // an array falls through to the older form.
    if (selected != json.end() && selected->is_array()) {
        QStringList keys;
        for (const Json &element : *selected) {
            // Keeps the first position of a repeated key: "shell", "files", "shell" gives "shell",
            // "files".
            if (element.is_string() && !keys.contains(element.get<QString>())) {
                keys.append(element.get<QString>());
            }
        }
        return keys;
    }

    const auto tools = json.find("selectedTools");
    if (tools == json.end() || !tools->is_array()) {
        return {};
    }
    QStringList toolNames;
    for (const Json &tool : *tools) {
        // Entries of an unexpected shape are passed over, so one odd tool does not cost the agent
        // its other capabilities.
        if (!tool.is_object()) {
            continue;
        }
        const auto function = tool.find("function");
        if (function == tool.end() || !function->is_object()) {
            continue;
        }
        // Tools of MCP servers never made a capability.
        if (!textFormOf(*function, "mcpServerName").trimmed().isEmpty()) {
            continue;
        }
        const QString name = textFormOf(*function, "name").toLower();
        if (!name.isEmpty()) {
            toolNames.append(name);
        }
    }
    QStringList keys;
    // Walks the groups, not the tools, so a key is added at most once and in table order. Example:
    // the tools "Run_Shell_Command", "read_file" and "write_file" give "files", "shell". A tool
    // that belongs to no group adds nothing.
    for (const CapabilityTools &capability : legacyCapabilities()) {
        const bool used =
            std::any_of(capability.toolNames.begin(), capability.toolNames.end(),
                        [&](const QString &tool) { return toolNames.contains(tool); });
        if (used) {
            keys.append(QString::fromLatin1(capability.key));
        }
    }
    return keys;
}

Json Agent::toJson() const
{
    // The field is public and can be changed in place, so the rule that no key appears twice is
    // enforced again on writing. The copy is needed because toJson is const and must leave the
    // agent as it is.
    QStringList capabilityKeys = selectedCapabilityKeys;
    capabilityKeys.removeDuplicates();

    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["alias"] = jsonOrNull(alias);
    json["acceptsIncomingWork"] = acceptsIncomingWork;
    json["archived"] = archived;
    json["createdAt"] = createdAt.toIso8601();
    json["isScheduled"] = isScheduled;
    json["cronSchedule"] = jsonOrNull(cronSchedule);
    json["lastExecutionTime"] = optionalTime(lastExecutionTime);
    json["instructions"] = instructions;
    json["useWebSearch"] = useWebSearch;
    json["useCodegen"] = useCodegen;
    json["codegenVerbosity"] = codegenVerbosity;
    json["mcpServers"] = jsonArray(mcpServers);
    json["folder"] = jsonOrNull(folder);
    json["activePlanExecutionId"] = jsonOrNull(activePlanExecutionId);
    json["activeLlmSessionId"] = jsonOrNull(activeLlmSessionId);
    json["waitingRunExecutionId"] = jsonOrNull(waitingRunExecutionId);
    json["unreadCount"] = unreadCount;
    json["selectedCapabilityKeys"] = jsonArray(capabilityKeys);
    json["executionStatus"] = executionStatus;
    json["lastExecutionSummary"] = jsonOrNull(lastExecutionSummary);
    json["lastExecutionError"] = jsonOrNull(lastExecutionError);
    json["activeRunLabel"] = jsonOrNull(activeRunLabel);
    json["activeRunDetail"] = jsonOrNull(activeRunDetail);
    json["activeRunStartedAt"] = optionalTime(activeRunStartedAt);
    json["templateId"] = jsonOrNull(templateId);
    json["templateName"] = jsonOrNull(templateName);
    json["onboardingSteps"] = jsonArray(onboardingSteps);
    json["expectedDeliverables"] = jsonArray(expectedDeliverables);
    json["nextScheduledRunTime"] = optionalTime(nextScheduledRunTime);
    json["lastScheduledTriggerTime"] = optionalTime(lastScheduledTriggerTime);
    json["lastScheduleOutcome"] = jsonOrNull(lastScheduleOutcome);
    json["lastScheduleError"] = jsonOrNull(lastScheduleError);
    json["briskoAccessEnabled"] = briskoAccessEnabled;
    json["briskoVisibleSince"] = optionalTime(briskoVisibleSince);
    json["briskoAccessUpdatedAt"] = optionalTime(briskoAccessUpdatedAt);
    json["role"] = jsonOrNull(role);
    json["intakeNamespace"] = jsonOrNull(intakeNamespace);
    json["subscribedNamespaces"] = jsonArray(subscribedNamespaces);
    json["suppressExtraPrompting"] = suppressExtraPrompting;
    json["preferredLlmId"] = jsonOrNull(preferredLlmId);
    return json;
}

// Fills a new agent field by field. An exception from the reader leaves the function before
// anything is returned, so callers never get a half-read agent.
std::shared_ptr<Agent> Agent::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"agent"_s);
    // These three are read ahead of the rest because the constructor takes them and they have no
    // default.
    QString id = reader.requiredString("id");
    QString name = reader.requiredString("name");
    const Timestamp createdAt = reader.requiredTime("createdAt");
    auto agent = std::make_shared<Agent>(std::move(id), std::move(name), createdAt);
    agent->alias = reader.optionalString("alias");
    agent->acceptsIncomingWork = reader.boolOr("acceptsIncomingWork", false);
    agent->archived = reader.boolOr("archived", false);
    agent->isScheduled = reader.boolOr("isScheduled", false);
    agent->cronSchedule = reader.optionalString("cronSchedule");
    agent->lastExecutionTime = reader.optionalTime("lastExecutionTime");
    // Passing the field's current value as the fallback keeps the default text in the header
    // alone; codegenVerbosity and executionStatus do the same.
    agent->instructions = reader.stringOr("instructions", agent->instructions);
    agent->useWebSearch = reader.boolOr("useWebSearch", false);
    agent->useCodegen = reader.boolOr("useCodegen", false);
    agent->codegenVerbosity = reader.stringOr("codegenVerbosity", agent->codegenVerbosity);
    agent->mcpServers = reader.stringList("mcpServers");
    agent->folder = reader.optionalString("folder");
    // Must be read before waitingRunExecutionId, which falls back on this field in older records.
    agent->activePlanExecutionId = reader.optionalString("activePlanExecutionId");
    agent->activeLlmSessionId = reader.optionalString("activeLlmSessionId");
    // Records written before the waiting id existed kept it in the plan execution id.
    agent->waitingRunExecutionId = reader.isAbsent("waitingRunExecutionId")
                                       ? agent->activePlanExecutionId
                                       : reader.optionalString("waitingRunExecutionId");
    agent->unreadCount = reader.integerOr("unreadCount", 0);
    // Takes the raw JSON instead of the reader, so the stored keys and the older tool list are
    // checked by the migration's own lenient rules.
    agent->selectedCapabilityKeys = migrateCapabilityKeys(json);
    agent->executionStatus = reader.stringOr("executionStatus", agent->executionStatus);
    agent->lastExecutionSummary = reader.optionalString("lastExecutionSummary");
    agent->lastExecutionError = reader.optionalString("lastExecutionError");
    agent->activeRunLabel = reader.optionalString("activeRunLabel");
    agent->activeRunDetail = reader.optionalString("activeRunDetail");
    agent->activeRunStartedAt = reader.optionalTime("activeRunStartedAt");
    agent->templateId = reader.optionalString("templateId");
    agent->templateName = reader.optionalString("templateName");
    agent->onboardingSteps = reader.textFormList("onboardingSteps");
    agent->expectedDeliverables = reader.textFormList("expectedDeliverables");
    agent->nextScheduledRunTime = reader.optionalTime("nextScheduledRunTime");
    agent->lastScheduledTriggerTime = reader.optionalTime("lastScheduledTriggerTime");
    agent->lastScheduleOutcome = reader.optionalString("lastScheduleOutcome");
    agent->lastScheduleError = reader.optionalString("lastScheduleError");
    agent->briskoAccessEnabled = reader.boolOr("briskoAccessEnabled", false);
    agent->briskoVisibleSince = reader.optionalTime("briskoVisibleSince");
    agent->briskoAccessUpdatedAt = reader.optionalTime("briskoAccessUpdatedAt");
    agent->role = reader.optionalString("role");
    agent->intakeNamespace = reader.optionalString("intakeNamespace");
    agent->subscribedNamespaces = reader.textFormList("subscribedNamespaces");
    agent->suppressExtraPrompting = reader.boolOr("suppressExtraPrompting", false);
    agent->preferredLlmId = reader.optionalString("preferredLlmId");
    return agent;
}

} // namespace tovrin
