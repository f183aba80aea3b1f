/*
 * Compares the JSON text that a tool result hands to the model, character by character. Results
 * are built through the success and failure factories or the full constructor, and toModelOutput
 * writes the same seven keys in a fixed order in each case. Absent values are written as null or
 * as empty containers, so a reader can rely on the keys being there.
 */
#include "models/tool_execution_result.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(ToolExecutionResultTest, SuccessWritesEveryKeyInOrder)
{
    // Keys are added one at a time, and the output must keep that order instead of sorting "bytes"
    // first.
    Json metadata = Json::object();
    metadata["tool_name"] = "read_file";
    metadata["bytes"] = 12;
    const ToolExecutionResult result =
        ToolExecutionResult::success(u"Read a.txt"_s, u"hello\nworld"_s, metadata, 42,
                                     {ToolExecutionResult::fileArtifact(u"./a.txt"_s)});
    EXPECT_TRUE(result.success());
    EXPECT_FALSE(result.error().has_value());
    EXPECT_EQ(
        result.toModelOutput(),
        uR"({"success":true,"summary":"Read a.txt","raw_output":"hello\nworld","error":null,"metadata":{"tool_name":"read_file","bytes":12},"artifacts":[{"type":"file","path":"./a.txt"}],"duration_ms":42})"_s);
}

// The error holds the code while the summary holds the sentence. The unset duration becomes null,
// not 0.
TEST(ToolExecutionResultTest, FailureFromACodeAndSummaryHasEmptyDefaults)
{
    const ToolExecutionResult result =
        ToolExecutionResult::failure(u"tool_not_found"_s, u"No tool named x."_s);
    EXPECT_FALSE(result.success());
    EXPECT_EQ(
        result.toModelOutput(),
        uR"({"success":false,"summary":"No tool named x.","raw_output":"","error":"tool_not_found","metadata":{},"artifacts":[],"duration_ms":null})"_s);

    // The full constructor gives the same defaults; the key order stays with empty metadata.
    const ToolExecutionResult made(false, u"No tool named x."_s, {}, u"tool_not_found"_s);
    EXPECT_EQ(made, result);
    // Checks the first key on the JSON value itself, apart from the text comparison.
    EXPECT_EQ(made.toJson().begin().key(), "success");
}

TEST(ToolExecutionResultTest, ModelOutputEscapesOnlyWhatJsonRequires)
{
    // A text window of a file can end inside a surrogate pair.
    const QString cut = u"Grüße \"q\" \\ \t 😀"_s + QChar(0xD83D);
    const ToolExecutionResult result =
        ToolExecutionResult::success(u"Read"_s, cut, Json::object(), std::nullopt,
                                     {ToolExecutionResult::directoryArtifact(u"./d"_s),
                                      ToolExecutionResult::skillArtifact(u"writer"_s)});
    EXPECT_EQ(
        result.toModelOutput(),
        uR"({"success":true,"summary":"Read","raw_output":"Grüße \"q\" \\ \t 😀)"_s
            + QChar::ReplacementCharacter
            + uR"(","error":null,"metadata":{},"artifacts":[{"type":"directory","path":"./d"},{"type":"skill","name":"writer"}],"duration_ms":null})"_s);
}

} // namespace
