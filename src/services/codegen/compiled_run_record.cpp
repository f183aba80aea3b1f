/*
 * Sorts a script's output lines into progress text and finished tool calls, then packs both into
 * one JSON object. Events work in pairs: a start event parks a call in m_pending, and the next
 * result or error event completes it and moves it to m_toolCalls. toJson only reads this state, so
 * every line has to be handled before it is called.
 */
#include "services/codegen/compiled_run_record.h"

#include "models/ecma_text.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Json recordOf(bool ok, const QString &progressText, const std::optional<QString> &error,
              const Json &toolCalls)
{
    Json record = Json::object();
    record["type"] = "compiled_run";
    record["ok"] = ok;
    record["progressText"] = progressText;
    if (error) {
        record["error"] = *error;
    }
    record["toolCalls"] = toolCalls;
    return record;
}

// The value at key, or null when the event has no such key.
Json fieldOf(const Json &event, const char *key)
{
    const auto found = event.find(key);
    return found != event.end() ? *found : Json();
}

} // namespace

void CompiledRunRecord::handleLine(const QString &line)
{
    const QString trimmed = EcmaText::trimmed(line);
    if (trimmed.isEmpty()) {
        return;
    }
    const std::optional<Json> decoded = tryParseJson(trimmed.toUtf8());
    // JSON that the script prints for itself, such as [1, 2] or {"a": 1}, has no marker key and
    // stays progress text.
    if (decoded && decoded->is_object() && decoded->contains("_codegen_event")) {
        handleEvent(*decoded);
        return;
    }
    m_progress.append(trimmed);
}

void CompiledRunRecord::handleEvent(const Json &event)
{
    // The const operator[] needs the key to exist; handleLine has checked that.
    const Json &name = event["_codegen_event"];
    if (name == "tool_call_started") {
        Json call = Json::object();
        call["tool"] = fieldOf(event, "tool");
        call["server"] = fieldOf(event, "server");
        call["args"] = fieldOf(event, "args");
        m_pending = std::move(call);
        return;
    }
    const bool result = name == "tool_call_result";
    // Other event names are dropped without touching the pending call.
    if (!result && name != "tool_call_error") {
        return;
    }
    // An end event with no start before it still gives a call, but one without "server" and
    // "args".
    Json call =
        m_pending ? std::move(*m_pending) : Json::object({{"tool", fieldOf(event, "tool")}});
    // Moving the value out leaves the optional engaged, so it must be reset or the next end event
    // would reuse the emptied call.
    m_pending.reset();
    call["ok"] = result;
    if (result) {
        call["result"] = fieldOf(event, "result");
    } else {
        call["error"] = fieldOf(event, "error");
    }
    m_toolCalls.push_back(std::move(call));
}

Json CompiledRunRecord::toJson(int exitCode, const QString &standardError) const
{
    const QString progress = m_progress.join(u'\n');
    if (exitCode == 0) {
        return recordOf(
            true, progress.isEmpty() ? u"Completed successfully (no output printed)."_s : progress,
            std::nullopt, m_toolCalls);
    }
    const QString error = EcmaText::trimmed(standardError);
    return recordOf(false, progress,
                    error.isEmpty() ? u"Exited with code %1"_s.arg(exitCode) : error, m_toolCalls);
}

Json CompiledRunRecord::startFailure()
{
    return recordOf(false, QString(),
                    u"Failed to start: no Python interpreter found on PATH (tried: python, "
                    u"python3)."_s,
                    Json::array());
}

} // namespace tovrin
