/*
 * Turns the JSON payloads of run events into the finished texts and flags that the console's cards
 * show. Each card builder reads its fields through the tolerant helpers and checks for an object
 * before direct lookups, so missing fields end in fallbacks or empty texts. A decision map in the
 * payload switches a request card from its open form to its answered one. Compiled runs go through
 * the tool call builder, which lays out arguments and results with the bounded JSON printer.
 */
#include "controllers/run_console/run_console_card_rules.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Deeper values are not laid out as text: printing them would recurse that deep.
constexpr int kMaxPrettyDepth = 100;
// The longest indented JSON a card shows.
constexpr qsizetype kMaxPrettyLength = 20000;

// The text form of the value at key, fallback when it is absent or null.
QString textOr(const Json &object, const char *key, const QString &fallback)
{
    return optionalTextFormOf(object, key).value_or(fallback);
}

// The decision map the main screen wrote, none while the request is open.
std::optional<Json> decisionOf(const Json &payload)
{
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto found = payload.find("decision");
    if (found == payload.end() || !found->is_object()) {
        return std::nullopt;
    }
    return *found;
}

// Walks value without recursion: whether it nests deeper than the limit, and whether it holds a
// number JSON cannot carry.
struct JsonShape
{
    bool tooDeep = false;
    bool hasNonFinite = false;
};

JsonShape shapeOf(const Json &value)
{
    JsonShape shape;
    // An explicit stack takes the place of recursion, so deeply nested input cannot exhaust the
    // call stack. The root has depth 0.
    std::vector<std::pair<const Json *, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied out of the vector, because the pop below destroys the element.
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (current->is_number_float() && !std::isfinite(current->get<double>())) {
            shape.hasNonFinite = true;
        }
        if (current->is_structured()) {
            // Containers at depths 0 to 99 pass and one at depth 100 ends the walk, even when it
            // is empty. The non-finite flag may then be incomplete, so callers test tooDeep first.
            if (depth >= kMaxPrettyDepth) {
                shape.tooDeep = true;
                return shape;
            }
            for (const Json &child : *current) {
                pending.emplace_back(&child, depth + 1);
            }
        }
    }
    return shape;
}

} // namespace

// Any unknown access value reads as "read".
QString RunConsoleCardRules::accessLabel(const QString &access)
{
    if (access == u"write"_s) {
        return u"write"_s;
    }
    if (access == u"read_write"_s) {
        return u"read/write"_s;
    }
    return u"read"_s;
}

FileAccessCardText RunConsoleCardRules::fileAccessCard(const Json &payload)
{
    FileAccessCardText card;
    card.header = textOr(payload, "mcpServerId", u"MCP server"_s) + u" wants "_s
                  + accessLabel(textOr(payload, "access", u"read"_s)) + u" access"_s;
    card.path = textOr(payload, "path", {});
    card.toolLine = u"Tool: "_s + textOr(payload, "relatedToolName", u"tool"_s);
    const QString reason = textOr(payload, "reason", {}).trimmed();
    if (!reason.isEmpty()) {
        card.reasonLine = u"Reason: "_s + reason;
    }
    // Any decision object closes the request, and only the exact status "approved" counts as
    // approval; a decision without a status shows as denied.
    if (const std::optional<Json> decision = decisionOf(payload)) {
        card.decided = true;
        card.approved = textOr(*decision, "status", {}) == u"approved"_s;
        card.decisionLine = card.approved
                                ? u"Approved "_s + textOr(*decision, "persistence", {}) + u" "_s
                                      + textOr(*decision, "scope", {}) + u" access."_s
                                : u"Denied."_s;
    }
    return card;
}

InputCardText RunConsoleCardRules::inputCard(const Json &payload)
{
    InputCardText card;
    card.prompt = textOr(payload, "prompt", {}).trimmed();
    const QString reason = textOr(payload, "reason", {}).trimmed();
    if (!reason.isEmpty()) {
        card.reasonLine = u"Reason: "_s + reason;
    }
    if (const std::optional<Json> decision = decisionOf(payload)) {
        // A decision without an option id does not count as an answer, so the card falls through
        // and still offers its options.
        const QString optionId = textOr(*decision, "optionId", {});
        if (!optionId.isEmpty()) {
            const QString label = textOr(*decision, "label", {});
            card.selectedLine = u"Selected "_s + (label.isEmpty() ? optionId : label) + u"."_s;
            return card;
        }
    }
    if (payload.is_object()) {
        for (const Json &option : objectElements(payload.value("options", Json()))) {
            card.options.append(optionButton(option));
        }
    }
    // Without any option to press, the card tells the user to reply instead.
    if (card.options.isEmpty()) {
        card.replyHint = kReplyHint.toString();
    }
    return card;
}

InputOptionButtonText RunConsoleCardRules::optionButton(const Json &option)
{
    InputOptionButtonText button;
    button.option = option;
    const QString id = textOr(option, "id", {});
    const QString label = textOr(option, "label", {});
    // The label falls back to the id and then to a fixed word, so the button is never blank.
    button.label = !label.isEmpty() ? label : !id.isEmpty() ? id : u"Option"_s;
    // value() throws on anything but an object, hence the check before it.
    button.disabled = option.is_object() && lenientBool(option.value("disabled", Json()), false);
    button.toolTip =
        button.disabled ? textOr(option, "disabledReason", {}) : textOr(option, "description", {});
    const Json action = objectOr(option, "action");
    // Both the id and the action type must match; an "allow_folder" option with another action
    // keeps the normal look.
    button.outlinedWithWarning =
        id == u"allow_folder"_s && textOr(action, "type", {}) == u"request_file_access"_s;
    return button;
}

CompiledRunText RunConsoleCardRules::compiledRun(const Json &payload, const QString &verbosity)
{
    CompiledRunText run;
    run.progressText = textOr(payload, "progressText", {});
    run.verbose = verbosity == u"verbose"_s;
    // "minimal" drops only the tool calls; progress text and error remain. Any other verbosity
    // lists them, and only "verbose" sets the flag.
    if (payload.is_object() && verbosity != u"minimal"_s) {
        for (const Json &call : objectElements(payload.value("toolCalls", Json()))) {
            run.toolCalls.append(compiledToolCall(call));
        }
    }
    // Only a literal false is a failure. A missing or null flag, 0 or the text "false" leaves the
    // run without an error line.
    const bool failed = payload.is_object() && payload.value("ok", Json()) == Json(false);
    if (failed) {
        run.error = textOr(payload, "error", {});
    }
    return run;
}

// Builds the short line and the verbose block together. A call to "search" with ok false and error
// "timeout" gives "search → error: timeout", and a block that begins with "search (error)" and
// ends with "error: timeout".
CompiledToolCallText RunConsoleCardRules::compiledToolCall(const Json &call)
{
    CompiledToolCallText text;
    const QString tool = textOr(call, "tool", u"unknown_tool"_s);
    text.ok = !(call.is_object() && call.value("ok", Json()) == Json(false));
    const QString error = textOr(call, "error", {});
    text.line = tool + (text.ok ? u" → ok"_s : u" → error: "_s + error);

    QStringList lines{text.ok ? tool : tool + u" (error)"_s};
    if (const std::optional<QString> server = optionalTextFormOf(call, "server")) {
        lines.append(u"server: "_s + *server);
    }
    // A named null that outlives the references below. Both branches of each conditional are const
    // lvalues, so large arguments and results are bound without a copy.
    const Json none;
    const Json &args = call.is_object() && call.contains("args") ? call.at("args") : none;
    lines.append(u"args: "_s + prettyJson(args));
    if (text.ok) {
        const Json &result = call.is_object() && call.contains("result") ? call.at("result") : none;
        lines.append(u"result: "_s + prettyJson(result));
    } else {
        lines.append(u"error: "_s + error);
    }
    text.verboseText = lines.join(u'\n');
    return text;
}

// The depth check must come before either printer runs; the length limit applies to the finished
// text.
QString RunConsoleCardRules::prettyJson(const Json &value)
{
    const JsonShape shape = shapeOf(value);
    if (shape.tooDeep) {
        return u"(nested too deeply to show)"_s;
    }
    // JSON has no notation for NaN or infinity, so a value holding one takes the plain text form.
    QString text = shape.hasNonFinite ? textForm(value) : dumpPretty(value);
    if (text.size() > kMaxPrettyLength) {
        // Unit 19999 is the last one kept. If it is a high surrogate, its partner at 20000 would
        // be cut off and leave half a character, so the text then ends one unit earlier.
        const bool cutsPair = text.at(kMaxPrettyLength - 1).isHighSurrogate();
        text.truncate(cutsPair ? kMaxPrettyLength - 1 : kMaxPrettyLength);
        text += u"\n…"_s;
    }
    return text;
}

} // namespace tovrin
