/*
 * Tries to answer a run with the agent's generated script instead of the model.
 * tryRunCompiledWorkflow wraps decide, which passes a series of gates: script present, artifact
 * valid, sign-in environment resolved and, where a schema file exists, arguments bound by
 * bindArguments. Once past them, runCompiledScript starts the process and turns its record into a
 * response. An empty optional sends the caller on to the model, while a filled one, even with
 * status "failed" or "cancelled", is the run's result.
 */
#include "services/runs/compiled_workflow_attempt.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "services/codegen/codegen_service.h"
#include "services/codegen/compiled_run_record.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/runs/runs_logging.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Goes in front of plain failure texts only. A record the script produced is returned without it,
// so that reply stays parseable JSON.
const QString kCompiledRunHeading =
    u"\u26a1 Ran via compiled workflow \u2014 no LLM was used for this run.\n\n"_s;

LlmExecutionResponse compiledResponse(QString text, QString status)
{
    LlmExecutionResponse response;
    response.text = std::move(text);
    response.status = std::move(status);
    return response;
}

} // namespace

CompiledWorkflowAttempt::CompiledWorkflowAttempt(LlmService &llmService)
    : m_llmService(llmService)
    , m_codegen(std::make_unique<CodegenService>())
{
}

CompiledWorkflowAttempt::~CompiledWorkflowAttempt() = default;

QString CompiledWorkflowAttempt::bindingPrompt()
{
    return u"You are dispatching a task to a compiled automated worker. You have exactly\n"
           u"one tool available, matching that worker's declared input. Read the task\n"
           u"message and, only if it gives you everything needed to confidently fill\n"
           u"every required argument, call the tool now with the correct arguments and\n"
           u"nothing else. If any required argument cannot be determined with confidence\n"
           u"from the task message, do not call the tool -- this run will fall back to\n"
           u"normal execution instead.\n"_s;
}

Json CompiledWorkflowAttempt::decodeToolArguments(const Json &value)
{
    if (value.is_object()) {
        return value;
    }
    if (value.is_string()) {
        // Arguments may arrive as JSON text: the string {"a":1} decodes to an object, while "[1]"
        // or "5" parses but is no object and ends as the empty object below.
        std::optional<Json> decoded = tryParseJson(value.get<QString>().toUtf8());
        if (decoded && decoded->is_object()) {
            return std::move(*decoded);
        }
    }
    return Json::object();
}

QCoro::Task<std::optional<LlmExecutionResponse>> CompiledWorkflowAttempt::tryRunCompiledWorkflow(
    std::shared_ptr<Agent> agent, WorkflowRunRequest request, qsizetype placeholderIndex,
    AgentExecutionUiBindings bindings, LlmCancelPredicate shouldCancel)
{
    std::optional<LlmExecutionResponse> response;
    // An exception that escapes decide becomes a log line and an empty result, so the run falls
    // back to the model. A failing script process does not end here, because runCompiledScript
    // turns that into a "failed" response itself.
    std::optional<QString> failure;
    try {
        response = co_await decide(std::move(agent), std::move(request), placeholderIndex,
                                   std::move(bindings), std::move(shouldCancel));
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        qCWarning(lcRuns).noquote() << u"CodegenService compiled dispatch failed: "_s + *failure;
        response.reset();
    }
    co_return response;
}

QCoro::Task<std::optional<LlmExecutionResponse>>
CompiledWorkflowAttempt::decide(std::shared_ptr<Agent> agent, WorkflowRunRequest request,
                                qsizetype placeholderIndex, AgentExecutionUiBindings bindings,
                                LlmCancelPredicate shouldCancel)
{
    const AppPaths &paths = AppPaths::instance();
    const QString scriptPath = paths.agentCodegenScriptPath(agent->id);
    if (!FileIo::isFile(scriptPath)) {
        co_return std::nullopt;
    }
    // Checked before the snapshot refresh and the sign-in lookup, so a stale script costs neither.
    // Deleting it means the next run already stops at the file test above.
    const bool valid = co_await m_codegen->isCompiledArtifactValid(agent->id);
    if (!valid) {
        co_await m_codegen->deleteCompiledArtifact(agent->id);
        co_return std::nullopt;
    }

    // A failed refresh is only logged and the run goes on.
    std::optional<QString> refreshFailure;
    try {
        co_await m_codegen->refreshMcpServersSnapshot(agent);
    } catch (...) {
        refreshFailure = currentErrorText();
    }
    if (refreshFailure) {
        qCWarning(lcRuns).noquote()
            << u"Failed to refresh mcp_servers.json before compiled run: "_s + *refreshFailure;
    }

    QMap<QString, QString> environment;
    // Only a missing sign-in ends the run here, as a "failed" response carrying the error's
    // message. Other exceptions pass through to tryRunCompiledWorkflow and lead to the model.
    std::optional<QString> reauthorization;
    try {
        environment = co_await m_codegen->resolveOAuthEnvForRun(agent);
    } catch (const McpOAuthRequiredException &error) {
        reauthorization = error.message();
    }
    if (reauthorization) {
        co_return compiledResponse(kCompiledRunHeading + *reauthorization, u"failed"_s);
    }

    // No schema file means the script takes no input, so it runs for every trigger type and
    // without a planner call.
    const QString schemaPath = paths.agentCodegenSchemaPath(agent->id);
    if (!FileIo::exists(schemaPath)) {
        const QStringList noArguments;
        LlmExecutionResponse ran =
            co_await runCompiledScript(scriptPath, noArguments, agent, std::move(environment),
                                       placeholderIndex, std::move(bindings), shouldCancel);
        co_return ran;
    }
    if (request.triggerType != u"incomingWork"_s) {
        co_return std::nullopt;
    }
    std::optional<Json> schema;
    try {
        schema = tryParseJson(FileIo::readBytes(schemaPath));
    } catch (const Exception &error) {
        qCDebug(lcRuns).noquote() << u"Unreadable compiled workflow input schema: "_s
                                         + error.toText();
    }
    // An unreadable file, invalid JSON and JSON that is not an object all end the same way, with
    // the model doing the run.
    if (!schema || !schema->is_object()) {
        co_return std::nullopt;
    }
    const std::optional<Json> arguments =
        co_await bindArguments(std::move(*schema), request.content, shouldCancel);
    if (!arguments) {
        co_return std::nullopt;
    }
    // The whole argument object travels as one command-line argument in compact JSON, not as one
    // argument per name.
    const QStringList extraArguments{dumpCompact(*arguments)};
    LlmExecutionResponse ran =
        co_await runCompiledScript(scriptPath, extraArguments, agent, std::move(environment),
                                   placeholderIndex, std::move(bindings), shouldCancel);
    co_return ran;
}

QCoro::Task<std::optional<Json>>
CompiledWorkflowAttempt::bindArguments(Json schema, QString content,
                                       LlmCancelPredicate shouldCancel)
{
    // The schema must be an object, which decide has checked; value() below would throw otherwise.
    // Missing or malformed parameters become an object schema without properties, and then no name
    // is required.
    const auto declared = schema.find("parameters");
    Json parameters = declared != schema.end() && declared->is_object()
                          ? *declared
                          : Json{{"type", "object"}, {"properties", Json::object()}};
    // Collected now because parameters is moved into the tool definition below.
    QStringList required;
    const auto names = parameters.find("required");
    if (names != parameters.end() && names->is_array()) {
        for (const Json &name : *names) {
            required.append(textForm(name));
        }
    }
    Json function = Json::object();
    function["name"] = schema.value("name", Json());
    function["description"] = schema.value("description", Json());
    function["parameters"] = std::move(parameters);
    Json tool = Json::object();
    tool["type"] = "function";
    tool["function"] = std::move(function);

    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", bindingPrompt()}});
    messages.push_back(Json{{"role", "user"}, {"content", content}});
    PlannerTurnOptions options;
    options.tools = Json::array({std::move(tool)});
    options.shouldCancel = std::move(shouldCancel);

    Json reply;
    std::optional<QString> failure;
    try {
        reply = co_await m_llmService.completePlannerJson(std::move(messages), std::move(options));
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        qCWarning(lcRuns).noquote() << u"Compiled workflow argument binding failed: "_s + *failure;
        co_return std::nullopt;
    }
    // A reply that is not an object yields end() and so counts as one without tool calls. Of
    // several calls only the first is read.
    const auto calls = reply.is_object() ? reply.find("tool_calls") : reply.end();
    if (calls == reply.end() || !calls->is_array() || calls->empty()) {
        co_return std::nullopt;
    }
    const Json &first = calls->front();
    const auto called = first.is_object() ? first.find("function") : first.end();
    Json arguments = Json::object();
    if (called != first.end() && called->is_object()) {
        arguments = decodeToolArguments(called->value("arguments", Json()));
    }
    // decodeToolArguments also returns an empty object for arguments it cannot decode, so an empty
    // result counts as no binding, even if the schema requires nothing.
    if (arguments.empty()) {
        co_return std::nullopt;
    }
    for (const QString &name : required) {
        if (!arguments.contains(utf8ForJson(name))) {
            co_return std::nullopt;
        }
    }
    co_return arguments;
}

QCoro::Task<LlmExecutionResponse> CompiledWorkflowAttempt::runCompiledScript(
    QString scriptPath, QStringList extraArguments, std::shared_ptr<Agent> agent,
    QMap<QString, QString> environment, qsizetype placeholderIndex,
    AgentExecutionUiBindings bindings, LlmCancelPredicate shouldCancel)
{
    // Cancellation may have come while earlier steps were awaited; testing here keeps the process
    // from being started at all.
    if (shouldCancel && shouldCancel()) {
        co_return compiledResponse(QString(), u"cancelled"_s);
    }
    // The record as it grows, shown in the placeholder after each line the script prints.
    CompiledRunRecord live;
    // The callback holds references to locals and parameters of this coroutine. They stay valid
    // while the process call below is awaited, so the callback must not be used after that. Each
    // line reaches the live record before the checks, so blank lines and lines printed while the
    // view is unmounted are still taken in; only the display update is skipped.
    const CodegenService::ScriptLineCallback onLine = [&](const QString &line) {
        live.handleLine(line);
        if (EcmaText::trimmed(line).isEmpty() || (shouldCancel && shouldCancel())
            || !bindings.isMounted()) {
            return;
        }
        const QString running = dumpCompact(live.runningJson());
        bindings.updateUi([&] {
            bindings.setAssistantMessageAt(agent, placeholderIndex, running, true, std::nullopt);
        });
        bindings.scheduleAgentSave(agent, true);
    };

    Json record;
    std::optional<QString> failure;
    try {
        record = co_await m_codegen->runWorkflowScriptProcess(
            scriptPath, std::move(extraArguments), std::move(environment), onLine, shouldCancel);
    } catch (...) {
        failure = currentErrorText();
    }
    // Tested before the failure, so a killed script that surfaces as an exception is reported as
    // "cancelled" and not as "failed".
    if (shouldCancel && shouldCancel()) {
        co_return compiledResponse(QString(), u"cancelled"_s);
    }
    if (failure) {
        co_return compiledResponse(kCompiledRunHeading + u"Failed to run: "_s + *failure,
                                   u"failed"_s);
    }
    // This record is compared as a whole and shown as its error text under the heading, not as
    // JSON.
    if (record == CompiledRunRecord::startFailure()) {
        co_return compiledResponse(kCompiledRunHeading + textFormOf(record, "error"), u"failed"_s);
    }
    // Only the boolean true counts as success. A missing "ok" reads as null, and 1 or "true"
    // differ in type, so all of these give "failed", still with the full record as text.
    const bool ok = record.value("ok", Json()) == Json(true);
    co_return compiledResponse(dumpCompact(record), ok ? u"completed"_s : u"failed"_s);
}

} // namespace tovrin
