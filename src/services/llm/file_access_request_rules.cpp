/*
 * Screens model requests for access to local files against two pieces of evidence: the paths the
 * user typed and the access denials already recorded. extractPromptPaths gathers the first as a
 * set of keys, which the caller passes on to validateFileAccessRequest together with the denials.
 * normalizeUserInputOptions runs that same check on the action of each choice and either attaches
 * a rebuilt action or disables the choice. Paths are compared through m_paths.comparisonKey, so
 * both sides have to be in that form. The object keeps no state besides those path rules.
 */
#include "services/llm/file_access_request_rules.h"

#include "platform/path_style.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

bool isWorkbook(const QString &path)
{
    // Built once, on the first call. The pattern is tied to the end of the path and ignores case:
    // "Report.XLSX" matches, "report.xlsx.bak" does not.
    static const QRegularExpression pattern(uR"(\.(xlsx|xlsm)$)"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(path).hasMatch();
}

} // namespace

FileAccessRequestRules::FileAccessRequestRules(platform::LocalPathRules paths)
    : m_paths(paths)
{
}

FileAccessRequestRules::FileAccessRequestRules()
    : m_paths(platform::PathStyle::localPathRules())
{
}

QSet<QString> FileAccessRequestRules::extractPromptPaths(const Json &messages) const
{
    QSet<QString> paths;
    if (!messages.is_array()) {
        return paths;
    }
    // Only "user" messages count. A path that the model or a tool wrote must not become evidence
    // that the user asked for it.
    for (const Json &message : messages) {
        if (textFormOf(message, "role") != u"user"_s) {
            continue;
        }
        paths.unite(m_paths.pathsInText(textFormOf(message, "content")));
    }
    return paths;
}

FileAccessRequestValidation FileAccessRequestRules::validateFileAccessRequest(
    const Json &arguments, const QSet<QString> &promptPaths,
    const std::vector<Json> &recentAccessDenials) const
{
    // The fields are filled before any check, so a rejected outcome still carries the cleaned
    // path, access and scope. An absent access becomes "read" and an absent scope "file".
    FileAccessRequestValidation validation;
    validation.path = normalizeLocalPath(textFormOf(arguments, "path"));
    const std::optional<QString> access = optionalTextFormOf(arguments, "access");
    validation.access = normalizeAccess(access.value_or(u"read"_s));
    const std::optional<QString> scope = optionalTextFormOf(arguments, "scope");
    validation.scope = normalizeScope(scope.value_or(u"file"_s));
    validation.mcpServerId = textFormOf(arguments, "mcpServerId").trimmed();
    validation.relatedToolName = textFormOf(arguments, "relatedToolName").trimmed();
    // pathMalformed sets this rejection apart from an unmatched path; normalizeUserInputOptions
    // treats the two differently.
    if (validation.path.isEmpty() || !looksLikeLocalAbsolutePath(validation.path)) {
        validation.pathMalformed = true;
        validation.message = kMalformedPathMessage;
        return validation;
    }

    const QString pathKey = m_paths.comparisonKey(validation.path);
    const Json *match = nullptr;
    // Walks from the back, so when several denials fit, the last one in the list wins and its
    // "recommendedGrant" decides the scope below.
    for (auto it = recentAccessDenials.rbegin(); it != recentAccessDenials.rend(); ++it) {
        const Json &denial = *it;
        if (m_paths.comparisonKey(normalizeLocalPath(textFormOf(denial, "path"))) != pathKey) {
            continue;
        }
        const QString server = textFormOf(denial, "mcpServerId");
        // A request without a server id fits only denials of the built-in tools, and the tool name
        // is then not compared. With a server id, both server and tool name must agree, so a
        // denial raised by one tool does not support a request made for another.
        const bool sameSource =
            validation.mcpServerId.isEmpty()
                ? server == kBuiltInServerId
                : server == validation.mcpServerId
                      && textFormOf(denial, "toolName") == validation.relatedToolName;
        if (sameSource) {
            match = &denial;
            break;
        }
    }
    // Either piece of evidence is enough. A path the user wrote passes without a denial, whatever
    // server or tool the request names.
    if (!match && !promptPaths.contains(pathKey)) {
        validation.message = kUnmatchedPathMessage;
        return validation;
    }
    // Narrows a directory request on a workbook to the file itself, unless the denial recommended
    // something other than "file". For example, a denial of "book.xlsx" with no "recommendedGrant"
    // turns scope "directory" into "file". A request backed only by the user's text keeps the
    // scope it asked for.
    if (match) {
        const std::optional<QString> grant = optionalTextFormOf(*match, "recommendedGrant");
        if (grant.value_or(u"file"_s).toLower() == u"file"_s && validation.scope == u"directory"_s
            && isWorkbook(validation.path)) {
            validation.scope = u"file"_s;
        }
    }
    validation.accepted = true;
    return validation;
}

Json FileAccessRequestRules::normalizeUserInputOptions(
    const Json &options, const QString &executionId, const QSet<QString> &promptPaths,
    const std::vector<Json> &recentAccessDenials) const
{
    Json normalized = Json::array();
    if (!options.is_array()) {
        return normalized;
    }
    for (const Json &element : options) {
        if (!element.is_object()) {
            continue;
        }
        const QString id = textFormOf(element, "id").trimmed();
        const QString label = textFormOf(element, "label").trimmed();
        if (id.isEmpty() || label.isEmpty()) {
            continue;
        }
        // Each option is built afresh from known keys, so anything else the model put in the
        // element is dropped.
        Json option = Json::object();
        option["id"] = id;
        option["label"] = label;
        const QString description = textFormOf(element, "description").trimmed();
        if (!description.isEmpty()) {
            option["description"] = description;
        }
        // The type is tested before get<bool>, which throws on a value of another type. A text
        // "true" is therefore ignored.
        const auto requiresText = element.find("requiresText");
        if (requiresText != element.end() && requiresText->is_boolean()
            && requiresText->get<bool>()) {
            option["requiresText"] = true;
        }
        const Json action = objectOr(element, "action");
        // An action with no path, server or tool is treated as absent, so the choice stays a
        // plain, selectable one.
        if (textFormOf(action, "type") == u"request_file_access"_s
            && !isEmptyFileAccessPlaceholder(action)) {
            const FileAccessRequestValidation validation =
                validateFileAccessRequest(action, promptPaths, recentAccessDenials);
            // Three outcomes: an accepted request gets its action, an unmatched path disables the
            // choice with the rejection message as reason, and a malformed path leaves the choice
            // enabled without an action.
            if (validation.accepted) {
                option["action"] = fileAccessAction(
                    validation, textFormOf(action, "reason").trimmed(), executionId);
            } else if (!validation.pathMalformed) {
                option["disabled"] = true;
                option["disabledReason"] = validation.message;
            }
        }
        normalized.push_back(std::move(option));
    }
    return normalized;
}

Json FileAccessRequestRules::fileAccessAction(const FileAccessRequestValidation &validation,
                                              const QString &reason, const QString &executionId)
{
    Json action = Json::object();
    action["type"] = "request_file_access";
    action["path"] = validation.path;
    action["access"] = validation.access;
    action["scope"] = validation.scope;
    action["reason"] = reason;
    if (!validation.mcpServerId.isEmpty()) {
        action["mcpServerId"] = validation.mcpServerId;
    }
    if (!validation.relatedToolName.isEmpty()) {
        action["relatedToolName"] = validation.relatedToolName;
    }
    // Trimming serves only the test for blank; the id itself is stored as given.
    if (!executionId.trimmed().isEmpty()) {
        action["executionId"] = executionId;
    }
    return action;
}

QString FileAccessRequestRules::normalizeLocalPath(const QString &path) const
{
    return m_paths.normalize(path);
}

bool FileAccessRequestRules::looksLikeLocalAbsolutePath(const QString &path) const
{
    return m_paths.looksAbsolute(path);
}

// Unknown words fall back to "read", so a misspelt access never widens the request. " Read-Write "
// gives "read_write"; "execute" gives "read".
QString FileAccessRequestRules::normalizeAccess(const QString &access)
{
    const QString value = access.trimmed().toLower();
    if (value == u"write"_s) {
        return value;
    }
    if (value == u"read_write"_s || value == u"read-write"_s || value == u"readwrite"_s) {
        return u"read_write"_s;
    }
    return u"read"_s;
}

QString FileAccessRequestRules::normalizeScope(const QString &scope)
{
    return scope.trimmed().toLower() == u"directory"_s ? u"directory"_s : u"file"_s;
}

bool FileAccessRequestRules::isEmptyFileAccessPlaceholder(const Json &action)
{
    return textFormOf(action, "path").trimmed().isEmpty()
           && textFormOf(action, "mcpServerId").trimmed().isEmpty()
           && textFormOf(action, "relatedToolName").trimmed().isEmpty();
}

} // namespace tovrin
