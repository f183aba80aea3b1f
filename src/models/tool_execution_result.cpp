/*
 * Holds the outcome of a tool call and writes it as JSON. The two factories fix the success flag
 * and pass everything else to the constructor, and toModelOutput() is the text of toJson(), so a
 * key added there also reaches the model.
 */
#include "models/tool_execution_result.h"

namespace tovrin {

// Stores what it is given without checking that the flag and the error agree; the factories are
// what keep that pairing.
ToolExecutionResult::ToolExecutionResult(bool success, QString summary, QString rawOutput,
                                         std::optional<QString> error, Json metadata,
                                         std::vector<Json> artifacts,
                                         std::optional<qint64> durationMs)
    : m_success(success)
    , m_summary(std::move(summary))
    , m_rawOutput(std::move(rawOutput))
    , m_error(std::move(error))
    , m_metadata(std::move(metadata))
    , m_artifacts(std::move(artifacts))
    , m_durationMs(durationMs)
{
}

// The duration stands before the artifacts here, but after them in failure() and in the
// constructor.
ToolExecutionResult ToolExecutionResult::success(QString summary, QString rawOutput, Json metadata,
                                                 std::optional<qint64> durationMs,
                                                 std::vector<Json> artifacts)
{
    return ToolExecutionResult(true, std::move(summary), std::move(rawOutput), std::nullopt,
                               std::move(metadata), std::move(artifacts), durationMs);
}

// The error comes first and the summary second, the reverse of the constructor's order. All the
// texts are QString, so swapped arguments would still compile.
ToolExecutionResult ToolExecutionResult::failure(QString error, QString summary, QString rawOutput,
                                                 Json metadata, std::vector<Json> artifacts,
                                                 std::optional<qint64> durationMs)
{
    return ToolExecutionResult(false, std::move(summary), std::move(rawOutput), std::move(error),
                               std::move(metadata), std::move(artifacts), durationMs);
}

Json ToolExecutionResult::fileArtifact(const QString &path)
{
    // The library reads a braced list as an object when each element is a pair starting with a
    // string, so this gives two keys and not nested lists.
    return Json{{"type", "file"}, {"path", path}};
}

Json ToolExecutionResult::directoryArtifact(const QString &path)
{
    return Json{{"type", "directory"}, {"path", path}};
}

Json ToolExecutionResult::skillArtifact(const QString &name)
{
    return Json{{"type", "skill"}, {"name", name}};
}

Json ToolExecutionResult::toJson() const
{
    Json json = Json::object();
    json["success"] = m_success;
    json["summary"] = m_summary;
    json["raw_output"] = m_rawOutput;
    json["error"] = jsonOrNull(m_error);
    json["metadata"] = m_metadata;
    json["artifacts"] = jsonArray(m_artifacts);
    // An untimed call is written as null, which keeps it apart from a call measured at 0 ms.
    json["duration_ms"] = m_durationMs ? Json(*m_durationMs) : Json(nullptr);
    return json;
}

QString ToolExecutionResult::toModelOutput() const
{
    return dumpCompact(toJson());
}

} // namespace tovrin
