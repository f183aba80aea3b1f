// The review of the newest compiled run by the planner model, and the acceptance of the corrected
// script it proposes.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_prompts.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using codegen::decodeObject;
using codegen::paragraphs;
using codegen::reviewPrompt;

// Both the review and the acceptance check for the script, since it can disappear in the time
// between them.
const QString kNoScriptAnymore = u"No compiled script exists for this agent anymore."_s;

// The trimmed text at key; none when absent or null. Throws FormatException for other values.
std::optional<QString> optionalTrimmedText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    // Null counts as absent because the review prompt asks for a null patched_script when the run
    // is consistent.
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    // A wrong type, such as "diagnosis": 5, ends the whole review: the exception leaves review()
    // and reviewLastRun() turns it into a "Review failed" message.
    if (!found->is_string()) {
        throw FormatException(
            u"The \"%1\" value of the review is not text."_s.arg(QString::fromLatin1(key)));
    }
    return EcmaText::trimmed(found->get<QString>());
}

} // namespace

// Searches from the end, so the newest run wins. A run message without a payload is passed over in
// favour of an older one that has it, which lets the caller dereference the payload unchecked. The
// message is returned as a copy and does not depend on the agent's list afterwards.
std::optional<Message> CodegenService::lastCompiledRunMessage(const Agent &agent)
{
    for (auto message = agent.messages.crbegin(); message != agent.messages.crend(); ++message) {
        if (message->kind == MessageKind::compiledRun && message->payload) {
            return *message;
        }
    }
    return std::nullopt;
}

// Wraps review() so that its exceptions reach the caller as a result with a message. The
// parameters are taken by value because the coroutine may suspend; the shared pointer keeps the
// agent alive meanwhile.
QCoro::Task<CodegenReviewResult> CodegenService::reviewLastRun(std::shared_ptr<Agent> agent,
                                                               std::optional<QString> llmId,
                                                               LlmTextDeltaCallback onTextDelta,
                                                               LlmTextDeltaCallback onThinkingDelta)
{
    CodegenReviewResult result;
    std::optional<QString> failure;
    try {
        result = co_await review(std::move(agent), std::move(llmId), std::move(onTextDelta),
                                 std::move(onThinkingDelta));
    } catch (...) {
        // The text is fetched inside the handler, while the exception is still the current one,
        // and reported after it.
        failure = currentErrorText();
    }
    if (failure) {
        qCDebug(lcCodegen).noquote() << u"CodegenService.reviewLastRun failed: "_s + *failure;
        result = CodegenReviewResult();
        result.message = u"Review failed: "_s + *failure;
    }
    co_return result;
}

// Goes from the last run's message and the script on disk to one model question, then decodes and
// checks the answer. Each early return sets a message and leaves ok at its default; ok becomes
// true only after all checks have passed.
QCoro::Task<CodegenReviewResult> CodegenService::review(std::shared_ptr<Agent> agent,
                                                        std::optional<QString> llmId,
                                                        LlmTextDeltaCallback onTextDelta,
                                                        LlmTextDeltaCallback onThinkingDelta)
{
    CodegenReviewResult result;
    const std::optional<Message> run = lastCompiledRunMessage(*agent);
    if (!run) {
        result.message = u"This agent has no compiled run to review yet."_s;
        co_return result;
    }
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agent->id);
    if (!FileIo::isFile(scriptPath)) {
        result.message = kNoScriptAnymore;
        co_return result;
    }
    const QString source = FileIo::readUtf8Strict(scriptPath);
    // Refers into run, which lives as long as this coroutine.
    const Json &payload = *run->payload;
    const QString progressText = textFormOf(payload, "progressText");
    const QString error = textFormOf(payload, "error");
    const auto calls = payload.find("toolCalls");
    // A missing or null list becomes an empty array, so the model reads "no calls" instead of
    // null.
    const Json toolCalls = calls != payload.end() && !calls->is_null() ? *calls : Json::array();

    // The sections follow what the review prompt announces: the source, the raw tool data, then
    // the script's own printed text.
    QStringList lines{u"Script source:"_s,
                      u"```python"_s,
                      source,
                      u"```"_s,
                      QString(),
                      u"Captured tool calls from its most recent run (JSON):"_s,
                      dumpPretty(toolCalls),
                      QString(),
                      u"Script's own derived output from that run:"_s,
                      progressText};
    if (!error.isEmpty()) {
        lines << QString() << u"Script exited with an error:"_s << error;
    }
    const QString stripped =
        co_await askPlannerModel(reviewPrompt(), paragraphs(lines), std::move(llmId),
                                 std::move(onTextDelta), std::move(onThinkingDelta));
    if (stripped.isEmpty()) {
        result.message = u"The model did not return a review."_s;
        co_return result;
    }
    Json decoded;
    const std::optional<QString> decodeError = decodeObject(stripped, decoded);
    if (decodeError) {
        result.message = u"The model did not return a valid review JSON object: "_s + *decodeError;
        co_return result;
    }
    // Only the JSON value true counts. A missing key, null or the text "true" is read as an
    // inconsistency, and a corrected script is then required.
    const bool consistent = decoded.value("consistent", Json()) == Json(true);
    const QString diagnosis = optionalTrimmedText(decoded, "diagnosis").value_or(QString());
    // A script sent along with a consistent verdict is ignored, so there is nothing to accept in
    // that case.
    const std::optional<QString> patched =
        consistent ? std::nullopt : optionalTrimmedText(decoded, "patched_script");
    // The text is already trimmed, so a patched_script of blanks is refused just like a missing
    // one and can't be offered as a replacement.
    if (!consistent && (!patched || patched->isEmpty())) {
        result.message =
            u"The model flagged an inconsistency but did not provide a corrected script."_s;
        co_return result;
    }
    result.ok = true;
    result.message = u"Review complete."_s;
    result.consistent = consistent;
    if (!diagnosis.isEmpty()) {
        result.diagnosis = diagnosis;
    }
    result.patchedScript = patched;
    co_return result;
}

// Replaces the whole script with the given text, but only where one exists; it does not create the
// file. Failures are returned as a result, not thrown, and the path is set only on success.
QCoro::Task<CodegenResult> CodegenService::acceptReviewedScript(QString agentId, QString script)
{
    CodegenResult result;
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agentId);
    try {
        if (!FileIo::isFile(scriptPath)) {
            result.message = kNoScriptAnymore;
        } else {
            FileIo::writeTextAtomic(scriptPath, script);
            result.ok = true;
            result.message = u"Applied the reviewed fix to the compiled script."_s;
            result.path = scriptPath;
        }
    } catch (...) {
        const QString failure = currentErrorText();
        qCDebug(lcCodegen).noquote() << u"CodegenService.acceptReviewedScript failed: "_s + failure;
        // Built anew, so that nothing set before the failure remains.
        result = CodegenResult{false, u"Failed to apply fix: "_s + failure, std::nullopt};
    }
    co_return result;
}

} // namespace tovrin
