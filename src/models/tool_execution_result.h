#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

// The outcome of one tool call, built-in or MCP, made once and never changed. The model receives
// it as the JSON text of toModelOutput(); a "runtime_action" object in its metadata pauses the
// run. (The fields are read through accessors because the factory success() shares a name
// with the field.)
class ToolExecutionResult final
{
public:
    ToolExecutionResult(bool success, QString summary, QString rawOutput,
                        std::optional<QString> error = std::nullopt, Json metadata = Json::object(),
                        std::vector<Json> artifacts = {},
                        std::optional<qint64> durationMs = std::nullopt);

    // A result of a call that did what was asked: no error.
    static ToolExecutionResult success(QString summary, QString rawOutput, Json metadata,
                                       std::optional<qint64> durationMs,
                                       std::vector<Json> artifacts = {});
    // A failed call with its error code or failure text.
    static ToolExecutionResult failure(QString error, QString summary, QString rawOutput = {},
                                       Json metadata = Json::object(),
                                       std::vector<Json> artifacts = {},
                                       std::optional<qint64> durationMs = std::nullopt);

    // The artifact shapes: a file read, written or saved; a folder created or listed; a skill
    // loaded.
    static Json fileArtifact(const QString &path);
    static Json directoryArtifact(const QString &path);
    static Json skillArtifact(const QString &name);

    bool success() const { return m_success; }
    // One short sentence on the outcome, for the model and the console.
    const QString &summary() const { return m_summary; }
    // The tool's full output; empty for most failures.
    const QString &rawOutput() const { return m_rawOutput; }
    // Absent on success; on failure an error code in lower snake case or the failure's text.
    const std::optional<QString> &error() const { return m_error; }
    // Facts about the call for programs; built-in tools put "tool_name" first.
    const Json &metadata() const { return m_metadata; }
    const std::vector<Json> &artifacts() const { return m_artifacts; }
    // Wall-clock milliseconds of the call; absent when it was not timed.
    std::optional<qint64> durationMs() const { return m_durationMs; }

    // "success", "summary", "raw_output", "error", "metadata", "artifacts", "duration_ms", in
    // this order and always all of them; an absent error or duration is null.
    Json toJson() const;
    // The compact JSON text of toJson(), non-ASCII written as it is. Never throws.
    QString toModelOutput() const;

    friend bool operator==(const ToolExecutionResult &, const ToolExecutionResult &) = default;

private:
    bool m_success;
    QString m_summary;
    QString m_rawOutput;
    std::optional<QString> m_error;
    Json m_metadata;
    std::vector<Json> m_artifacts;
    std::optional<qint64> m_durationMs;
};

} // namespace tovrin
