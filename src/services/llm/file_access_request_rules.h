#pragma once

#include "models/json_support.h"
#include "platform/local_path_rules.h"

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovrin {

// The outcome of checking one file-access request.
struct FileAccessRequestValidation
{
    // The request may be put to the user.
    bool accepted = false;
    // Rejected because the path is empty or not a local absolute path.
    bool pathMalformed = false;
    // The rejection message; empty when accepted.
    QString message;
    QString path;
    // "read", "write" or "read_write".
    QString access;
    // "file" or "directory".
    QString scope;
    QString mcpServerId;
    QString relatedToolName;
};

// Decides whether a model's request for access to a local file outside the workspace may be
// put to the user (only for a path that an access denial of this turn names or that the user
// wrote), and cleans the choices of a question to the user. The path rules are the given
// system's (by default the native ones).
class FileAccessRequestRules final
{
public:
    static inline const QString kMalformedPathMessage = QStringLiteral(
        "File access request rejected: path must be a non-empty local absolute path.");
    static inline const QString kUnmatchedPathMessage =
        QStringLiteral("File access request rejected: requested path did not match a recent "
                       "access denial or an explicit user-provided path.");
    // The server id of denials raised by the built-in tools.
    static inline const QString kBuiltInServerId = QStringLiteral("tovrinai_builtin");

    explicit FileAccessRequestRules(platform::LocalPathRules paths);
    FileAccessRequestRules();

    // The comparison keys of the local paths in the contents of the "user" messages.
    QSet<QString> extractPromptPaths(const Json &messages) const;
    FileAccessRequestValidation
    validateFileAccessRequest(const Json &arguments, const QSet<QString> &promptPaths,
                              const std::vector<Json> &recentAccessDenials) const;
    // The options of a question to the user: {"id", "label", "description"?, "requiresText"?,
    // then "action" (an accepted file-access action) or "disabled" and "disabledReason"}.
    Json normalizeUserInputOptions(const Json &options, const QString &executionId,
                                   const QSet<QString> &promptPaths,
                                   const std::vector<Json> &recentAccessDenials) const;
    // The "request_file_access" runtime action of an accepted request.
    static Json fileAccessAction(const FileAccessRequestValidation &validation,
                                 const QString &reason, const QString &executionId);

    QString normalizeLocalPath(const QString &path) const;
    bool looksLikeLocalAbsolutePath(const QString &path) const;
    static QString normalizeAccess(const QString &access);
    static QString normalizeScope(const QString &scope);
    // An action whose trimmed "path", "mcpServerId" and "relatedToolName" are all empty.
    static bool isEmptyFileAccessPlaceholder(const Json &action);

private:
    platform::LocalPathRules m_paths;
};

} // namespace tovrin
