/*
 * Fixes the texts that run console cards show for JSON payloads: file access requests, input
 * questions with their option buttons, and compiled runs at three verbosity levels. The rules are
 * static functions from a payload to a plain struct, so the tests build a payload, call one rule
 * and compare fields. Much of the weight lies on payloads with missing fields or wrong types,
 * which must yield a fallback text or an empty field. The last test covers the JSON printer and
 * its limits on depth and length.
 */
#include "controllers/run_console/run_console_card_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Rules = RunConsoleCardRules;

TEST(RunConsoleCardRulesTest, FileAccessHeadersAndDecisionLines)
{
    // An access value that is unknown or not a string reads as "read", and a numeric server id is
    // shown as text. A decision object without a status counts as denied, so an empty object gives
    // "Denied." and a decided card.
    const struct
    {
        Json payload;
        QString header;
        QString decisionLine;
    } cases[] = {
        {Json{{"access", "read_write"}}, u"MCP server wants read/write access"_s, {}},
        {Json{{"access", "write"}, {"mcpServerId", "files"}}, u"files wants write access"_s, {}},
        {Json{{"access", "append"}, {"mcpServerId", 7}}, u"7 wants read access"_s, {}},
        {Json{{"access", 3}}, u"MCP server wants read access"_s, {}},
        {Json{{"decision", {{"status", "approved"}, {"persistence", "once"}, {"scope", "file"}}}},
         u"MCP server wants read access"_s, u"Approved once file access."_s},
        {Json{{"decision",
               {{"status", "approved"}, {"persistence", "persistent"}, {"scope", "directory"}}}},
         u"MCP server wants read access"_s, u"Approved persistent directory access."_s},
        {Json{{"decision", {{"status", "denied"}}}}, u"MCP server wants read access"_s,
         u"Denied."_s},
        {Json{{"decision", Json::object()}}, u"MCP server wants read access"_s, u"Denied."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const FileAccessCardText card = Rules::fileAccessCard(c.payload);
        EXPECT_EQ(card.header, c.header);
        EXPECT_EQ(card.decided, !c.decisionLine.isEmpty());
        EXPECT_EQ(card.decisionLine, c.decisionLine);
        // Approval is derived from the expected line, so a row cannot state a line and a flag that
        // disagree.
        EXPECT_EQ(card.approved, c.decisionLine.startsWith(u"Approved"_s));
    }
}

TEST(RunConsoleCardRulesTest, FileAccessLinesAndPayloadsOfTheWrongShape)
{
    const FileAccessCardText full = Rules::fileAccessCard(Json{
        {"path", "/data/q3.xlsx"}, {"relatedToolName", "read_workbook"}, {"reason", "  totals "}});
    EXPECT_EQ(full.path, u"/data/q3.xlsx"_s);
    EXPECT_EQ(full.toolLine, u"Tool: read_workbook"_s);
    EXPECT_EQ(full.reasonLine, u"Reason: totals"_s);

    // None of these is a usable request: null, an array, a decision that is a string, and a blank
    // reason with a null path. The string "approved" must not count as a decision; only an object
    // does.
    for (const Json &odd : {Json(), Json::array({1}), Json{{"decision", "approved"}},
                            Json{{"reason", "   "}, {"path", nullptr}}}) {
        SCOPED_TRACE(odd.dump());
        const FileAccessCardText card = Rules::fileAccessCard(odd);
        EXPECT_EQ(card.header, u"MCP server wants read access"_s);
        EXPECT_EQ(card.toolLine, u"Tool: tool"_s);
        EXPECT_TRUE(card.path.isEmpty());
        EXPECT_TRUE(card.reasonLine.isEmpty());
        EXPECT_FALSE(card.decided);
    }
}

TEST(RunConsoleCardRulesTest, InputCardOffersOptionsAHintOrTheChoice)
{
    // Neither 1 nor "x" is an object, so no option is left and the card asks for a typed reply
    // instead. The prompt and the reason lose their outer blanks.
    const InputCardText open = Rules::inputCard(
        Json{{"prompt", "  Which sheet? "}, {"reason", " two match "}, {"options", {1, "x"}}});
    EXPECT_EQ(open.prompt, u"Which sheet?"_s);
    EXPECT_EQ(open.reasonLine, u"Reason: two match"_s);
    EXPECT_TRUE(open.options.isEmpty());
    EXPECT_EQ(open.replyHint, u"Reply in the message box to continue."_s);
    EXPECT_TRUE(open.selectedLine.isEmpty());

    const Json options = Json::array({Json{{"id", "a"}, {"label", "Sheet A"}}, Json{{"id", "b"}}});
    const InputCardText offered = Rules::inputCard(Json{{"options", options}});
    ASSERT_EQ(offered.options.size(), 2);
    EXPECT_EQ(offered.options[0].label, u"Sheet A"_s);
    // The second option has no label, yet its JSON must be kept whole in the button data.
    EXPECT_EQ(offered.options[1].option, options[1]);
    EXPECT_TRUE(offered.replyHint.isEmpty());

    // The label names the choice, with the option id as fallback when the label is missing or
    // empty: id "b" with label "" gives "Selected b.".
    const struct
    {
        Json decision;
        QString selected;
    } choices[] = {
        {Json{{"optionId", "a"}, {"label", "Sheet A"}}, u"Selected Sheet A."_s},
        {Json{{"optionId", "b"}}, u"Selected b."_s},
        {Json{{"optionId", "b"}, {"label", ""}}, u"Selected b."_s},
        // No option id yet: the options stay.
        {Json{{"label", "Sheet A"}}, {}},
        {Json("a"), {}},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.decision.dump());
        const InputCardText card =
            Rules::inputCard(Json{{"options", options}, {"decision", c.decision}});
        EXPECT_EQ(card.selectedLine, c.selected);
        // A recorded choice takes the buttons away; without one both remain. The hint stays empty
        // either way, because the payload does offer options.
        EXPECT_EQ(card.options.size(), c.selected.isEmpty() ? 2 : 0);
        EXPECT_TRUE(card.replyHint.isEmpty());
    }
}

TEST(RunConsoleCardRulesTest, OptionLabelsTooltipsAndLooks)
{
    const Json fileAction{{"type", "request_file_access"}, {"path", "/data"}};
    // The label falls back from label to id to "Option", with empty strings treated as missing.
    // Only a boolean true disables a button, so the string "false" does not. A disabled button
    // shows its disabledReason as tooltip and does not fall back to the description. The warning
    // outline needs both the id allow_folder and an action object of type request_file_access; the
    // same action under allow_file gets none.
    const struct
    {
        Json option;
        QString label;
        bool disabled;
        QString toolTip;
        bool outlined;
    } cases[] = {
        {Json{{"id", "a"}, {"label", "Yes"}, {"description", "go on"}}, u"Yes"_s, false, u"go on"_s,
         false},
        {Json{{"id", "a"}}, u"a"_s, false, {}, false},
        {Json{{"id", ""}, {"label", ""}}, u"Option"_s, false, {}, false},
        {Json::object(), u"Option"_s, false, {}, false},
        {Json{{"label", 42}}, u"42"_s, false, {}, false},
        {Json{{"id", "x"}, {"disabled", true}, {"disabledReason", "Locked"}, {"description", "d"}},
         u"x"_s, true, u"Locked"_s, false},
        {Json{{"id", "x"}, {"disabled", true}, {"description", "d"}}, u"x"_s, true, {}, false},
        {Json{{"id", "x"}, {"disabled", "false"}}, u"x"_s, false, {}, false},
        {Json{{"id", "allow_folder"}, {"action", fileAction}}, u"allow_folder"_s, false, {}, true},
        {Json{{"id", "allow_file"}, {"action", fileAction}}, u"allow_file"_s, false, {}, false},
        {Json{{"id", "allow_folder"}, {"action", "request_file_access"}},
         u"allow_folder"_s,
         false,
         {},
         false},
        {Json{{"id", "allow_folder"}, {"action", {{"type", "open"}}}},
         u"allow_folder"_s,
         false,
         {},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option.dump());
        const InputOptionButtonText button = Rules::optionButton(c.option);
        EXPECT_EQ(button.label, c.label);
        EXPECT_EQ(button.disabled, c.disabled);
        EXPECT_EQ(button.toolTip, c.toolTip);
        EXPECT_EQ(button.outlinedWithWarning, c.outlined);
        // The button carries the option JSON unchanged, whatever fallbacks its label used.
        EXPECT_EQ(button.option, c.option);
    }
}

TEST(RunConsoleCardRulesTest, CompiledRunsByVerbosity)
{
    // Four entries give three calls, since the string "not a call" is skipped. The last entry has
    // no tool name and a string for "ok", so it exercises both fallbacks.
    const Json payload{
        {"ok", false},
        {"progressText", "2 of 3 steps"},
        {"error", "step 3 failed"},
        {"toolCalls",
         {Json{{"tool", "read"}, {"ok", true}, {"args", {{"path", "a.csv"}}}, {"result", "3 rows"}},
          Json{{"tool", "x"},
               {"server", "files"},
               {"ok", false},
               {"error", "boom"},
               {"args", {{"path", "b.csv"}, {"limits", {1, 2}}}}},
          "not a call", Json{{"ok", "false"}}}},
    };
    // Minimal drops the tool calls but still reports progress and the error.
    const CompiledRunText minimal = Rules::compiledRun(payload, u"minimal"_s);
    EXPECT_TRUE(minimal.toolCalls.isEmpty());
    EXPECT_EQ(minimal.progressText, u"2 of 3 steps"_s);
    EXPECT_EQ(minimal.error, u"step 3 failed"_s);

    const CompiledRunText normal = Rules::compiledRun(payload, u"normal"_s);
    EXPECT_FALSE(normal.verbose);
    ASSERT_EQ(normal.toolCalls.size(), 3);
    EXPECT_EQ(normal.toolCalls[0].line, u"read → ok"_s);
    EXPECT_EQ(normal.toolCalls[1].line, u"x → error: boom"_s);
    EXPECT_FALSE(normal.toolCalls[1].ok);
    // Only a false "ok" is a failure.
    EXPECT_EQ(normal.toolCalls[2].line, u"unknown_tool → ok"_s);

    const CompiledRunText verbose = Rules::compiledRun(payload, u"verbose"_s);
    EXPECT_TRUE(verbose.verbose);
    ASSERT_EQ(verbose.toolCalls.size(), 3);
    // The result is printed as JSON, hence the quotes around "3 rows", while an error appears as
    // bare text. A server line is added only when the call names one.
    EXPECT_EQ(verbose.toolCalls[0].verboseText,
              u"read\nargs: {\n  \"path\": \"a.csv\"\n}\nresult: \"3 rows\""_s);
    // A failed call shows its error in place of a result. The arguments keep the order in which
    // they were written, path before limits, not alphabetical order.
    EXPECT_EQ(verbose.toolCalls[1].verboseText,
              u"x (error)\nserver: files\nargs: {\n  \"path\": \"b.csv\",\n  \"limits\": [\n"
              "    1,\n    2\n  ]\n}\nerror: boom"_s);
    // Missing arguments and results are printed as null, so the block keeps its lines.
    EXPECT_EQ(verbose.toolCalls[2].verboseText, u"unknown_tool\nargs: null\nresult: null"_s);
}

TEST(RunConsoleCardRulesTest, ACompiledRunShowsItsErrorOnlyWhenItFailed)
{
    for (const Json &ok : {Json(), Json(true), Json("false"), Json(0)}) {
        SCOPED_TRACE(ok.dump());
        Json payload{{"error", "boom"}};
        // The null entry stands for a payload with no "ok" key at all, which must count as success
        // like the string "false" and the number 0.
        if (!ok.is_null()) {
            payload["ok"] = ok;
        }
        EXPECT_TRUE(Rules::compiledRun(payload, u"normal"_s).error.isEmpty());
    }
    // A numeric error is turned into text, and a failed run without an error leaves the field
    // empty.
    EXPECT_EQ(Rules::compiledRun(Json{{"ok", false}, {"error", 404}}, u"normal"_s).error, u"404"_s);
    EXPECT_TRUE(Rules::compiledRun(Json{{"ok", false}}, u"normal"_s).error.isEmpty());
    // A payload that is an array, or toolCalls that is a string, gives an empty list of calls.
    EXPECT_TRUE(Rules::compiledRun(Json::array(), u"verbose"_s).toolCalls.isEmpty());
    EXPECT_TRUE(Rules::compiledRun(Json{{"toolCalls", "x"}}, u"verbose"_s).toolCalls.isEmpty());
}

TEST(RunConsoleCardRulesTest, PrettyJsonOfOddValues)
{
    EXPECT_EQ(Rules::prettyJson(Json{{"a", {{"b", 1}}}}), u"{\n  \"a\": {\n    \"b\": 1\n  }\n}"_s);
    // Infinity must stay visible; nlohmann's own dump would write null for it. This array comes
    // out on one line, unlike the limits array in the verbose run above.
    EXPECT_EQ(Rules::prettyJson(Json::array({1.5, std::numeric_limits<double>::infinity()})),
              u"[1.5, Infinity]"_s);

    // nlohmann's parser copes with this depth, but its dump recurses once per level and could
    // exhaust the stack, so a fixed note is expected instead of the brackets.
    const int depth = 50000;
    const Json deep = Json::parse(std::string(depth, '[') + std::string(depth, ']'));
    EXPECT_EQ(Rules::prettyJson(deep), u"(nested too deeply to show)"_s);

    // The string has 1048576 characters. The printed text must stay below 20010, including the
    // newline and ellipsis that mark the cut.
    const QString huge = Rules::prettyJson(Json(std::string(1 << 20, 'x')));
    EXPECT_LT(huge.size(), 20010);
    EXPECT_TRUE(huge.endsWith(u"\n…"_s));
}

} // namespace
} // namespace tovrin
