/*
 * Lists, reads, creates, renames and saves an agent's skills, which are Markdown files in the
 * "skills" folder under the agent's root. A file name given by a caller is normalized before it
 * becomes part of a path, so "notes" and "notes.md" mean the same file. parseSkillContent splits a
 * text into front matter and instructions; it serves readParsedSkill as the reader and saveSkill
 * as the check before writing. Listing and plain reading log failures and answer empty, while the
 * other operations throw. The coroutines await nothing, so their file work runs through without
 * suspending.
 */
#include "services/agents/skill_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcSkills, "tovrin.agents")

const QString kDelimiter = u"---"_s;

void logSkillLine(const QString &line)
{
    qCWarning(lcSkills).noquote() << line;
}

// The file name of a skill: trimmed, characters that cannot stand in a file name replaced by
// "_", and ".md" appended unless the name already ends with it in any case. Blank gives "".
QString normalizeSkillFilename(const QString &name)
{
    QString normalized = name.trimmed();
    if (normalized.isEmpty()) {
        return {};
    }
    // Both slashes are among the replaced characters, so the result stays a single path component:
    // "a/b?" becomes "a_b_.md". Normalizing a result again changes nothing, which lets
    // readParsedSkill hand its normalized name to readSkillNow.
    for (QChar &c : normalized) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) {
            c = u'_';
        }
    }
    if (!normalized.toLower().endsWith(u".md"_s)) {
        normalized += u".md"_s;
    }
    return normalized;
}

QString displayNameFromFilename(const QString &fileName)
{
    return fileName.endsWith(u".md"_s, Qt::CaseInsensitive) ? fileName.chopped(3) : fileName;
}

[[noreturn]] void failFormat(const QString &message)
{
    throw SkillFormatException(message);
}

QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

// A value that begins and ends with a double quote, else with an apostrophe, loses both.
QString unquote(const QString &value)
{
    // The size check keeps a lone quote, which would otherwise count as both its own start and
    // end. One pair is removed at most, so "'a'" in double quotes keeps its apostrophes.
    if (value.size() >= 2) {
        for (const QChar quote : {u'"', u'\''}) {
            if (value.startsWith(quote) && value.endsWith(quote)) {
                return value.mid(1, value.size() - 2);
            }
        }
    }
    return value;
}

// Applies between keys and inside a block list of tools alike. A "#" counts only at the start of a
// line; after a value it belongs to the value.
bool isSkippedLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(u'#');
}

// The key must start in the first column and the first colon ends it, so "url: a:b" gives "url"
// and "a:b". An indented line or a key with a hyphen does not match and makes parseFrontMatter
// throw.
const QRegularExpression &keyLinePattern()
{
    static const QRegularExpression pattern(u"^([A-Za-z0-9_]+)\\s*:\\s*(.*)$"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Tells where a block list of tools ends. An item such as "- a: b" starts with a dash and so is
// not taken for a key.
const QRegularExpression &keyStartPattern()
{
    static const QRegularExpression pattern(u"^[A-Za-z0-9_]+\\s*:"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The lazy group leaves trailing spaces to the final \s*. A bare "-" does not match, while "- "
// matches with a space as its item, which becomes an empty name that parseSkillContent refuses.
const QRegularExpression &blockItemPattern()
{
    static const QRegularExpression pattern(u"^\\s*-\\s*(.+?)\\s*$"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Expects the brackets already checked by the caller. [a, "b"] gives a and b, and [] gives an
// empty list. [a,] yields an empty second name, left for parseSkillContent to refuse.
QStringList inlineTools(const QString &value)
{
    const QString inner = value.mid(1, value.size() - 2).trimmed();
    QStringList tools;
    if (inner.isEmpty()) {
        return tools;
    }
    for (const QString &item : inner.split(u',')) {
        tools.append(unquote(item.trimmed()));
    }
    return tools;
}

// The front matter lines as a map of key to value; "tools" as a list. A later key replaces an
// earlier one.
struct FrontMatter
{
    std::map<QString, QString> values;
    // Unset means no "tools" key was seen, which is an error later; an empty list is a valid
    // answer.
    std::optional<QStringList> tools;
};

FrontMatter parseFrontMatter(const QStringList &lines)
{
    FrontMatter front;
    qsizetype index = 0;
    while (index < lines.size()) {
        const QString &line = lines.at(index);
        // Advanced before the line is handled, so the block list loop below starts at the line
        // after "tools:".
        ++index;
        if (isSkippedLine(line)) {
            continue;
        }
        const QRegularExpressionMatch match = keyLinePattern().match(line);
        if (!match.hasMatch()) {
            failFormat(u"Invalid YAML line: "_s + quoted(line));
        }
        const QString key = match.captured(1).trimmed();
        const QString value = match.captured(2).trimmed();
        if (key != u"tools"_s) {
            front.values[key] = value.isEmpty() ? value : unquote(value);
            continue;
        }
        if (value.startsWith(u'[') && value.endsWith(u']')) {
            front.tools = inlineTools(value);
            continue;
        }
        // Any other text on the line is refused, so a single tool still needs brackets or a list:
        // "tools: web" throws.
        if (!value.isEmpty()) {
            failFormat(u"Invalid tools format. Use tools: [] or a YAML list."_s);
        }
        QStringList tools;
        // Stops at the next key without consuming it, so the outer loop reads that line. "tools:",
        // "- a", a blank line, "- b", "version: 1" gives a and b, then goes on with version. With
        // no items at all the list is empty but present.
        while (index < lines.size() && !keyStartPattern().match(lines.at(index)).hasMatch()) {
            const QString &itemLine = lines.at(index);
            ++index;
            if (isSkippedLine(itemLine)) {
                continue;
            }
            const QRegularExpressionMatch item = blockItemPattern().match(itemLine);
            if (!item.hasMatch()) {
                failFormat(u"Invalid tools entry: "_s + quoted(itemLine) + u". Expected "_s
                           + quoted(u"- <tool_name>"_s) + u"."_s);
            }
            tools.append(unquote(item.captured(1).trimmed()));
        }
        front.tools = tools;
    }
    return front;
}

// Trims again because removing quotes can uncover spaces: a name of "  " in quotes counts as
// missing.
QString requiredField(const FrontMatter &front, const QString &key)
{
    const auto found = front.values.find(key);
    const QString value = found == front.values.end() ? QString() : found->second.trimmed();
    if (value.isEmpty()) {
        failFormat(u"Missing required field: "_s + key);
    }
    return value;
}

} // namespace

SkillService::SkillService(AppPaths &paths)
    : m_paths(paths)
{
}

QString SkillService::skillsDirectoryPath(const QString &agentId) const
{
    return PathStyle::join(m_paths.agentRootPath(agentId), u"skills"_s);
}

// Holds each field parseSkillContent requires, with "tools: []" for the list that may be empty but
// not absent. Keep the two in step when a required field is added.
QString SkillService::skeleton(const QString &displayName)
{
    const QStringList lines = {
        kDelimiter,
        u"name: "_s + displayName,
        u"description: Basic skill description"_s,
        u"version: 1.0.0"_s,
        u"tools: []"_s,
        kDelimiter,
        QString(),
        u"# Instructions"_s,
        u"- Add instructions here."_s,
        QString(),
        u"# Examples"_s,
        u"- Add examples here."_s,
    };
    return lines.join(u'\n') + u'\n';
}

ParsedSkillFile SkillService::parseSkillContent(const QString &text, const QString &fileName)
{
    QString normalizedText = text;
    // Works on a copy, so saveSkill still writes the line ends it was given.
    normalizedText.replace(u"\r\n"_s, u"\n"_s);
    const QStringList lines = normalizedText.split(u'\n');

    qsizetype opening = 0;
    // Blank lines above the delimiter are passed over here and refused only at the end.
    while (opening < lines.size() && lines.at(opening).trimmed().isEmpty()) {
        ++opening;
    }
    if (opening == lines.size() || lines.at(opening).trimmed() != kDelimiter) {
        failFormat(u"Skill must start with YAML front matter delimited by ---"_s);
    }
    qsizetype closing = opening + 1;
    // The first "---" after the opening one closes the front matter; later ones stay in the
    // instructions.
    while (closing < lines.size() && lines.at(closing).trimmed() != kDelimiter) {
        ++closing;
    }
    if (closing == lines.size()) {
        failFormat(u"YAML front matter is missing closing --- delimiter."_s);
    }

    // Takes the lines strictly between the delimiters. In the skeleton they stand at 0 and 5, so
    // this is mid(1, 4).
    const FrontMatter front = parseFrontMatter(lines.mid(opening + 1, closing - opening - 1));
    ParsedSkillFile parsed;
    parsed.name = requiredField(front, u"name"_s);
    parsed.description = requiredField(front, u"description"_s);
    parsed.version = requiredField(front, u"version"_s);
    if (!front.tools) {
        failFormat(u"Missing required field: tools"_s);
    }
    // Covers both forms of the list, since neither parser rejects an empty name itself.
    if (std::any_of(front.tools->begin(), front.tools->end(),
                    [](const QString &tool) { return tool.trimmed().isEmpty(); })) {
        failFormat(u"Invalid field \"tools\": empty tool name is not allowed."_s);
    }
    parsed.tools = *front.tools;
    parsed.filename = fileName.trimmed().isEmpty() ? QString() : normalizeSkillFilename(fileName);
    // Tested after the fields, so a text with both faults reports the bad field first.
    if (opening != 0) {
        failFormat(u"YAML front matter must be at the top of the file."_s);
    }
    // Starts right after the closing delimiter, keeping a blank line that follows it. Line ends
    // are "\n" here even if the text had "\r\n".
    parsed.instructionsAndExamples = lines.mid(closing + 1).join(u'\n');
    return parsed;
}

QCoro::Task<QStringList> SkillService::listSkills(QString agentId)
{
    try {
        const QString folder = skillsDirectoryPath(agentId);
        // Listing creates the folder when needed, so an agent without skills gives an empty list
        // instead of a logged error.
        FileIo::ensureDirectory(folder);
        QStringList names;
        for (const QString &name : FileIo::listEntries(folder, QDir::Files | QDir::Hidden)) {
            if (name.toLower().endsWith(u".md"_s)) {
                names.append(name);
            }
        }
        // Compares in lower case, so "a.md" comes before "B.md". Names that differ only in case
        // keep the order in which they were listed.
        std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            return a.toLower() < b.toLower();
        });
        co_return names;
    } catch (const std::exception &error) {
        logSkillLine(u"Error listing skills for agent %1: %2"_s.arg(agentId, errorText(error)));
    }
    co_return QStringList();
}

// A blank name, a missing file and a failed read all give an empty text, and only the failure is
// logged. Callers cannot tell these apart from an empty file.
QString SkillService::readSkillNow(const QString &agentId, const QString &fileName)
{
    const QString normalized = normalizeSkillFilename(fileName);
    if (normalized.isEmpty()) {
        return {};
    }
    try {
        const QString path = PathStyle::join(skillsDirectoryPath(agentId), normalized);
        return FileIo::readUtf8IfExists(path).value_or(QString());
    } catch (const std::exception &error) {
        logSkillLine(u"Error reading skill \"%1\" for agent %2: %3"_s.arg(fileName, agentId,
                                                                          errorText(error)));
    }
    return {};
}

QCoro::Task<QString> SkillService::readSkill(QString agentId, QString fileName)
{
    co_return readSkillNow(agentId, fileName);
}

QCoro::Task<ParsedSkillFile> SkillService::readParsedSkill(QString agentId, QString fileName)
{
    const QString normalized = normalizeSkillFilename(fileName);
    if (normalized.isEmpty()) {
        throw SkillFormatException(u"Skill filename is required."_s);
    }
    const QString text = readSkillNow(agentId, normalized);
    // Also reached when the file is missing or could not be read, as readSkillNow answers empty
    // for both.
    if (text.trimmed().isEmpty()) {
        throw SkillFormatException(u"Skill \"%1\" is empty."_s.arg(normalized));
    }
    co_return parseSkillContent(text, normalized);
}

QCoro::Task<> SkillService::createSkill(QString agentId, QString name)
{
    const QString fileName = normalizeSkillFilename(name);
    if (fileName.isEmpty()) {
        throw Exception(u"Skill name is required."_s);
    }
    const QString folder = skillsDirectoryPath(agentId);
    FileIo::ensureDirectory(folder);
    const QString path = PathStyle::join(folder, fileName);
    if (FileIo::exists(path)) {
        throw Exception(u"Skill \"%1\" already exists."_s.arg(fileName));
    }
    // The name comes from the normalized file name, so creating "a/b" writes "name: a_b" into
    // "a_b.md".
    FileIo::writeTextAtomic(path, skeleton(displayNameFromFilename(fileName)));
    // With no co_await in the body, this is what makes the function a coroutine, so the exceptions
    // above are delivered through the task instead of leaving the call directly.
    co_return;
}

QCoro::Task<> SkillService::renameSkill(QString agentId, QString oldFileName, QString newFileName)
{
    const QString oldName = normalizeSkillFilename(oldFileName);
    const QString newName = normalizeSkillFilename(newFileName);
    if (oldName.isEmpty() || newName.isEmpty()) {
        throw Exception(u"Skill filename is required."_s);
    }
    const QString folder = skillsDirectoryPath(agentId);
    FileIo::ensureDirectory(folder);
    const QString oldPath = PathStyle::join(folder, oldName);
    const QString newPath = PathStyle::join(folder, newName);
    if (!FileIo::exists(oldPath)) {
        throw Exception(u"Skill \"%1\" does not exist."_s.arg(oldName));
    }
    // Compared after normalizing, so renaming "x" to "x.md" does nothing. It must come before the
    // check on the new path, which would find the skill itself and throw.
    if (oldName == newName) {
        co_return;
    }
    if (FileIo::exists(newPath)) {
        throw Exception(u"Skill \"%1\" already exists."_s.arg(newName));
    }
    QFile file(oldPath);
    if (!file.rename(newPath)) {
        throw FileSystemException(u"Cannot rename file ("_s + file.errorString() + u')', oldPath);
    }
}

QCoro::Task<> SkillService::saveSkill(QString agentId, QString fileName, QString text)
{
    const QString normalized = normalizeSkillFilename(fileName);
    if (normalized.isEmpty()) {
        throw Exception(u"Skill filename is required."_s);
    }
    // Called only for its exceptions: an invalid skill is refused before the folder or an existing
    // file is touched.
    parseSkillContent(text, normalized);
    const QString folder = skillsDirectoryPath(agentId);
    FileIo::ensureDirectory(folder);
    FileIo::writeTextAtomic(PathStyle::join(folder, normalized), text);
    co_return;
}

} // namespace tovrin
