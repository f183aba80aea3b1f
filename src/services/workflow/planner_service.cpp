/*
 * Stores each agent's workflow as Markdown with a small front matter for title and skills, and
 * rebuilds that document from whatever text it is given. Reading, saving and migration all pass
 * non-blank text through normalizeWorkflowMarkdown, which splits off the old front matter, gathers
 * skills and lets documentFor put the parts together again. Documents found at older places are
 * moved to the canonical path on the first read or by the migration pass. writePlanFile is the one
 * place that writes the document, and it logs each write in the agent's folder. The remaining
 * methods work on text alone and prepare it for execution, down to splitting it at a question to
 * the user.
 */
#include "services/workflow/planner_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"
#include "services/workflow/starter_workflows.h"
#include "services/workflow/workflow_comment_stripper.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcWorkflowStore, "tovrin.workflow")

constexpr qsizetype kPreviewLength = 120;

// Title and skills read from a document's front matter.
struct PlanRequirements
{
    // Already unquoted; empty when the front matter has no title.
    QString title;
    // Sorted and without duplicates.
    QStringList skills;
};

// A text with its end markers taken out, and whether there was at least one.
struct EndWorkflowStripResult
{
    QString text;
    bool found = false;
};

// A lone "\r" stays. A document stored with "\r\n" therefore differs from its rebuilt form, and
// migration writes it again.
QString unixNewlines(const QString &text)
{
    return QString(text).replace(u"\r\n"_s, u"\n"_s);
}

// Trailing whitespace is kept, unlike with trimmed(), so that rebuilding a document leaves the end
// of its body as it was.
QString trimLeft(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    return text.mid(start);
}

QString trimRight(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

// Turns text that spans lines into one line: "Which\n  city?" becomes "Which city?".
QString collapseWhitespace(const QString &text)
{
    static const QRegularExpression runs(uR"(\s+)"_s);
    return QString(text).replace(runs, u" "_s).trimmed();
}

// "" for a blank text, else the text without leading whitespace.
QString cleaned(const QString &text)
{
    return text.trimmed().isEmpty() ? QString() : trimLeft(text);
}

// A fixed order makes the same set of skills give the same document, so a rebuild can be compared
// with the stored text. Case counts: "Web" and "web" both stay, capitals first.
void sortUnique(QStringList &items)
{
    items.removeDuplicates();
    std::sort(items.begin(), items.end());
}

// Matches only at the start of the text, after optional whitespace. The lazy group ends the block
// at the first later line that begins with "---", and the whitespace after it belongs to the
// match.
const QRegularExpression &frontMatterPattern()
{
    static const QRegularExpression pattern(uR"(\A\s*---\s*\n(.*?)\n---\s*)"_s,
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Keys hold letters, digits and underscores, and the value starts after the first colon. A list
// line such as "- web: fast" is no key line, because "-" is outside that set.
const QRegularExpression &keyLinePattern()
{
    static const QRegularExpression pattern(uR"(^([A-Za-z0-9_]+)\s*:\s*(.*)$)"_s);
    return pattern;
}

// The lines of a front matter block, trimmed, without blank and "#" lines.
QStringList frontMatterLines(const QString &block)
{
    QStringList lines;
    for (const QString &raw : block.split(u'\n')) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#')) {
            lines.append(line);
        }
    }
    return lines;
}

// The first line with the key decides, even when its value is empty; later ones are not looked at.
// An unquoted value is returned as it stands.
QString extractYamlString(const QString &block, const QString &key)
{
    for (const QString &line : frontMatterLines(block)) {
        const QRegularExpressionMatch match = keyLinePattern().match(line);
        if (!match.hasMatch() || match.captured(1) != key) {
            continue;
        }
        const QString value = match.captured(2).trimmed();
        if (value.isEmpty() || value == u"[]"_s) {
            return {};
        }
        // The length test keeps a value of one single quote mark from counting as both the opening
        // and the closing one.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            return value.mid(1, value.size() - 2)
                .replace(u"\\n"_s, u"\n"_s)
                .replace(u"\\\""_s, u"\""_s)
                .replace(u"\\\\"_s, u"\\"_s);
        }
        return value;
    }
    return {};
}

// Every occurrence of key merged: inline "[a, b]" lists and "- item" lines below the key.
QStringList extractYamlList(const QString &block, const QString &key)
{
    QStringList items;
    bool collecting = false;
    for (const QString &line : frontMatterLines(block)) {
        const QRegularExpressionMatch match = keyLinePattern().match(line);
        if (match.hasMatch()) {
            // Any key line ends the list before it, so items under another key are not picked up.
            collecting = false;
            if (match.captured(1) != key) {
                continue;
            }
            const QString value = match.captured(2).trimmed();
            // "[a, b]" is split right here. An empty value or "[]" goes to the other branch, which
            // waits for "- item" lines below.
            if (value.size() > 2 && value.startsWith(u'[') && value.endsWith(u']')) {
                for (const QString &item : value.mid(1, value.size() - 2).split(u',')) {
                    if (!item.trimmed().isEmpty()) {
                        items.append(item.trimmed());
                    }
                }
            } else {
                collecting = true;
            }
            continue;
        }
        // The lines arrive trimmed, so the indentation of an item does not matter.
        if (collecting && line.startsWith(u'-')) {
            const QString item = line.mid(1).trimmed();
            if (!item.isEmpty()) {
                items.append(item);
            }
        }
    }
    sortUnique(items);
    return items;
}

PlanRequirements extractExistingRequirements(const QString &text)
{
    const QRegularExpressionMatch match = frontMatterPattern().match(text);
    if (!match.hasMatch()) {
        return {};
    }
    const QString block = match.captured(1);
    PlanRequirements requirements;
    requirements.title = extractYamlString(block, u"workflow_title"_s);
    requirements.skills = extractYamlList(block, u"skills_used"_s);
    // The older key is read only when "skills_used" yields nothing; the two lists are not merged.
    if (requirements.skills.isEmpty()) {
        requirements.skills = extractYamlList(block, u"skills_needed"_s);
    }
    return requirements;
}

// Guards a body that itself opens with a block between "---" rules: without one of these keys the
// block is the user's text and stays. The tools keys still mark a front matter as this store's,
// although documentFor writes only title and skills.
bool holdsRecognisedKey(const QString &block)
{
    static const QRegularExpression key(
        uR"(^(?:workflow_title|tools_used|skills_used|tools_needed|skills_needed)[ \t]*:)"_s);
    for (const QString &line : block.split(u'\n')) {
        if (key.match(trimLeft(line)).hasMatch()) {
            return true;
        }
    }
    return false;
}

// Removes the first legacy requirements section and a leading front matter of this store.
QString stripRequirementsSection(const QString &text)
{
    static const QRegularExpression legacy(
        uR"(^\s*# Execution Requirements\s*<!-- REQUIREMENTS:START -->.*?<!-- REQUIREMENTS:END -->\s*)"_s,
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    // The legacy section goes first. When it stands above the front matter, the front matter
    // reaches the start of the text, where its pattern can match, only once the section is gone.
    QString result = text;
    const QRegularExpressionMatch legacyMatch = legacy.match(result);
    if (legacyMatch.hasMatch()) {
        result.remove(legacyMatch.capturedStart(), legacyMatch.capturedLength());
    }
    const QRegularExpressionMatch frontMatter = frontMatterPattern().match(result);
    if (frontMatter.hasMatch() && holdsRecognisedKey(frontMatter.captured(1))) {
        result.remove(0, frontMatter.capturedEnd());
    }
    return result;
}

// Backslashes are doubled first; done later, the ones added for quotes and line breaks would be
// doubled too. A line break must be escaped because the front matter is read line by line.
QString quotedTitle(const QString &title)
{
    QString escaped = title;
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s).replace(u"\n"_s, u"\\n"_s);
    return u'"' + escaped + u'"';
}

// Title "Trip", skill "web" and body "1. Go" give the lines ---, workflow_title: "Trip",
// skills_used:, "  - web", ---, a blank line and "1. Go". An empty list is written as "[]", and an
// empty body leaves just the closing rule and a line break.
QString documentFor(const QString &title, const QStringList &skills, const QString &body)
{
    QString text = u"---\nworkflow_title: "_s + quotedTitle(title) + u'\n';
    if (skills.isEmpty()) {
        text += u"skills_used: []\n"_s;
    } else {
        text += u"skills_used:\n"_s;
        for (const QString &skill : skills) {
            text += u"  - "_s + skill + u'\n';
        }
    }
    text += u"---"_s;
    return text + (body.isEmpty() ? u"\n"_s : u"\n\n"_s + body);
}

// Skills named by "Use skill:" lines and quoted skill_name arguments of a comment-free body.
QStringList discoverSkills(const QString &body)
{
    static const QString prefix = u"use skill:"_s;
    // A name ends at its line: a quote left open must not pull later lines (a "---" rule among
    // them) into the front matter, where they would end it early and grow the body on every
    // rebuild.
    static const QRegularExpression argument(uR"(["']skill_name["']\s*:\s*["']([^"'\n]+)["'])"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    QStringList skills;
    for (const QString &line : body.split(u'\n')) {
        // Only whitespace may stand before the phrase: "Use skill: web" counts, "1. Use skill:
        // web" does not.
        const QString text = trimLeft(line);
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            const QString name = text.mid(prefix.size()).trimmed();
            if (!name.isEmpty()) {
                skills.append(name);
            }
        }
    }
    // Searches the whole body and may find a skill the loop above already has; the caller removes
    // duplicates.
    QRegularExpressionMatchIterator matches = argument.globalMatch(body);
    while (matches.hasNext()) {
        const QString name = matches.next().captured(1).trimmed();
        if (!name.isEmpty()) {
            skills.append(name);
        }
    }
    return skills;
}

// The body without front matter and comments, trimmed.
QString executableCore(const QString &text)
{
    return WorkflowCommentStripper::strip(stripRequirementsSection(unixNewlines(text))).trimmed();
}

// Whether a stored document holds more than nothing or the New Agent starter's steps.
bool isSubstantive(const QString &text)
{
    const QString core = executableCore(text);
    return !core.isEmpty() && core != newAgentStarterBody().trimmed();
}

// "3. [!END_WORKFLOW] Send the report" becomes "3. Send the report", and a marker with nothing
// after it leaves "3.". The whitespace after the marker may include a line break, so a marker
// alone on its line draws the next line into its step.
EndWorkflowStripResult stripEndWorkflowDirective(const QString &text)
{
    static const QRegularExpression endWorkflow(
        uR"(^(\s*\d+\.\s+)\[!END_WORKFLOW\](?:\s*(.*))?$)"_s, QRegularExpression::MultilineOption);
    EndWorkflowStripResult result;
    qsizetype position = 0;
    QRegularExpressionMatchIterator matches = endWorkflow.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result.found = true;
        // Copies the untouched text between the previous match and this one; the rest after the
        // last match is added below the loop.
        result.text += text.mid(position, match.capturedStart() - position);
        const QString prefix = match.captured(1);
        const QString rest = collapseWhitespace(match.captured(2));
        result.text += rest.isEmpty() ? trimRight(prefix) : prefix + rest;
        position = match.capturedEnd();
    }
    result.text += text.mid(position);
    return result;
}

// The agent id of the change log: the last component of the agent folder's path.
QString lastPathComponent(const QString &path)
{
    return path.section(PathStyle::separator(), -1);
}

// Adds one line for each entry. A failure here is only a warning, so a log that cannot be written
// does not fail the save it describes.
void appendWorkflowChangeLog(const QString &agentFolder, const QString &text,
                             const QString &callerTag)
{
    try {
        QString preview =
            text.size() > kPreviewLength ? text.left(kPreviewLength) + u"..."_s : text;
        // Done after the cut, so the preview can be longer than 120 characters plus dots: each
        // line break adds one. Without it an entry would spread over several lines.
        preview.replace(u"\n"_s, u"\\n"_s);
        const QString line = u"["_s + Timestamp::now().toIso8601() + u"] agent="_s
                             + lastPathComponent(agentFolder) + u" caller="_s + callerTag
                             + u" bytes="_s + QString::number(text.size()) + u" preview=\""_s
                             + preview + u'"';
        // Appending creates the "logs" folder when it is missing.
        FileIo::appendLine(
            PathStyle::join(PathStyle::join(agentFolder, u"logs"_s), u"workflow_changes.log"_s),
            line);
    } catch (const std::exception &error) {
        qCWarning(lcWorkflowStore).noquote()
            << u"workflow_changes.log write failed: "_s + errorText(error);
    }
}

// Deletes "execution_plan.md" of an agent folder; a failure is only logged.
void deleteLegacyExecutionPlan(const QString &agentFolder)
{
    const QString path = PathStyle::join(agentFolder, u"execution_plan.md"_s);
    try {
        FileIo::removeFile(path);
    } catch (const std::exception &error) {
        qCWarning(lcWorkflowStore).noquote()
            << u"Error deleting legacy execution plan: "_s + errorText(error);
    }
}

} // namespace

PlannerService::PlannerService(AppPaths &paths)
    : m_paths(paths)
{
}

// The log entry is added even when the file already held this text, and is skipped when writing
// throws.
void PlannerService::writePlanFile(const QString &agentId, const QString &text,
                                   const QString &callerTag)
{
    FileIo::ensureDirectory(m_paths.agentInstructionsPath(agentId));
    // Same bytes at the same path as an overwrite, but never half a document after a crash.
    FileIo::writeTextIfChanged(m_paths.agentWorkflowPath(agentId), text);
    appendWorkflowChangeLog(m_paths.agentRootPath(agentId), text, callerTag);
}

// Tries the canonical file, then "agent_workflow.md" in the agent folder, "execution_plan.md" and
// "plan.txt"; the first that exists wins. A hit at an older place is rebuilt and written to the
// canonical path, so the next read stops at the first test.
QString PlannerService::readPlanNow(const QString &agentId)
{
    const QString folder = m_paths.agentRootPath(agentId);
    const QString canonical = m_paths.agentWorkflowPath(agentId);
    if (FileIo::exists(canonical)) {
        const QString text = FileIo::readUtf8Strict(canonical);
        // A blank document is returned as it is; normalizing it would replace it with the starter
        // workflow.
        if (text.trimmed().isEmpty()) {
            deleteLegacyExecutionPlan(folder);
            return text;
        }
        const QString rebuilt = normalizeWorkflowMarkdown(text);
        // Reading a document that is already in canonical form neither writes the file nor adds to
        // the change log.
        if (rebuilt != text) {
            writePlanFile(agentId, rebuilt, u"readPlan/normalize"_s);
        }
        deleteLegacyExecutionPlan(folder);
        return rebuilt;
    }

    const QString instructionsCopy = PathStyle::join(folder, u"agent_workflow.md"_s);
    if (FileIo::exists(instructionsCopy)) {
        const QString rebuilt = normalizeWorkflowMarkdown(FileIo::readUtf8Strict(instructionsCopy));
        // The new file is written before the old one is removed, so a failed write leaves the
        // source in place for the next attempt.
        writePlanFile(agentId, rebuilt, u"readPlan/migrate-instructions-dir"_s);
        FileIo::removeFile(instructionsCopy);
        deleteLegacyExecutionPlan(folder);
        return rebuilt;
    }

    const QString executionPlan = PathStyle::join(folder, u"execution_plan.md"_s);
    if (FileIo::exists(executionPlan)) {
        const QString rebuilt = normalizeWorkflowMarkdown(FileIo::readUtf8Strict(executionPlan));
        writePlanFile(agentId, rebuilt, u"readPlan/migrate-compatibility"_s);
        // If this deletion fails, the leftover does no harm to later reads, because the canonical
        // file is found before it.
        deleteLegacyExecutionPlan(folder);
        return rebuilt;
    }

    const QString legacyPlan = PathStyle::join(folder, u"plan.txt"_s);
    if (FileIo::exists(legacyPlan)) {
        // "plan.txt" stays where it is; the canonical file now shadows it.
        const QString rebuilt = normalizeWorkflowMarkdown(FileIo::readUtf8Strict(legacyPlan));
        writePlanFile(agentId, rebuilt, u"readPlan/migrate-legacy"_s);
        return rebuilt;
    }
    // An agent without any document gets an empty text and no file; seeding one is left to
    // ensurePlanFileForAgent.
    return {};
}

// Errors are logged and come back as an empty text, so a caller cannot tell an unreadable document
// from a missing one.
QCoro::Task<QString> PlannerService::readPlan(QString agentId)
{
    QString text;
    try {
        text = readPlanNow(agentId);
    } catch (const std::exception &error) {
        qCWarning(lcWorkflowStore).noquote() << u"Error reading plan: "_s + errorText(error);
        text.clear();
    }
    co_return text;
}

void PlannerService::savePlanNow(const QString &agentId, const QString &text)
{
    FileIo::ensureDirectory(m_paths.agentRootPath(agentId));
    // A blank save must not wipe real steps, so it is dropped when the stored document is
    // substantive. Otherwise it goes on, and normalizing turns the blank text into the starter
    // workflow.
    if (text.trimmed().isEmpty()) {
        const std::optional<QString> existing =
            FileIo::readUtf8IfExists(m_paths.agentWorkflowPath(agentId));
        if (existing && isSubstantive(*existing)) {
            qCInfo(lcWorkflowStore).noquote()
                << u"Skipped blank workflow save for agent %1 to preserve existing agent_workflow.md"_s
                       .arg(agentId);
            return;
        }
    }
    writePlanFile(agentId, normalizeWorkflowMarkdown(text), u"savePlan"_s);
    qCInfo(lcWorkflowStore).noquote() << u"Saved plan for agent "_s + agentId;
}

QCoro::Task<> PlannerService::savePlan(QString agentId, QString text)
{
    try {
        savePlanNow(agentId, text);
    } catch (const std::exception &error) {
        qCWarning(lcWorkflowStore).noquote() << u"Error saving plan: "_s + errorText(error);
        // Unlike readPlan, a failed save reaches the caller, who would otherwise take the text for
        // stored.
        throw;
    }
    co_return;
}

// Brings one agent to the canonical document, using the same order of places as readPlanNow, and
// seeds a starter when none exists. An id without a folder is skipped and no folder is created for
// it.
void PlannerService::ensurePlanFileForAgent(const QString &agentId)
{
    const QString folder = m_paths.agentRootPath(agentId);
    if (!FileIo::isDirectory(folder)) {
        return;
    }
    const QString canonical = m_paths.agentWorkflowPath(agentId);
    const QString instructionsCopy = PathStyle::join(folder, u"agent_workflow.md"_s);
    const QString executionPlan = PathStyle::join(folder, u"execution_plan.md"_s);
    const QString legacyPlan = PathStyle::join(folder, u"plan.txt"_s);
    if (FileIo::exists(canonical)) {
        // Read once: the bytes also tell whether the rebuilt document needs writing at all (a
        // canonical document rebuilds to itself, which every start after the first finds).
        const QByteArray onDisk = FileIo::readBytes(canonical);
        const QString rebuilt =
            normalizeWorkflowMarkdown(FileIo::decodeUtf8Strict(onDisk, canonical));
        if (rebuilt.toUtf8() == onDisk) {
            // The file is left alone, but the pass still leaves its line in the change log.
            appendWorkflowChangeLog(folder, rebuilt, u"migrate/normalize"_s);
        } else {
            writePlanFile(agentId, rebuilt, u"migrate/normalize"_s);
        }
    } else if (FileIo::exists(instructionsCopy)) {
        writePlanFile(agentId, normalizeWorkflowMarkdown(FileIo::readUtf8Strict(instructionsCopy)),
                      u"migrate/instructions-dir"_s);
        FileIo::removeFile(instructionsCopy);
    } else if (FileIo::exists(executionPlan)) {
        writePlanFile(agentId, normalizeWorkflowMarkdown(FileIo::readUtf8Strict(executionPlan)),
                      u"migrate/compatibility"_s);
    } else if (FileIo::exists(legacyPlan)) {
        writePlanFile(agentId, normalizeWorkflowMarkdown(FileIo::readUtf8Strict(legacyPlan)),
                      u"migrate/legacy"_s);
        // This branch is reached only when "execution_plan.md" does not exist, so the deletion at
        // the end has nothing to do.
        return;
    } else {
        // An empty text normalizes to the starter workflow, so a new agent does not begin with a
        // blank document.
        writePlanFile(agentId, normalizeWorkflowMarkdown(QString()), u"migrate/seed-empty"_s);
        return;
    }
    // Runs after the canonical file has been read or written, so the old plan goes only once its
    // successor is in place.
    deleteLegacyExecutionPlan(folder);
}

QCoro::Task<> PlannerService::migrateAllPlans()
{
    // The try encloses the whole loop: the first agent that fails ends the pass. Agents after it
    // are still migrated when readPlan is called for them.
    try {
        const QString root = m_paths.agentsRoot();
        if (FileIo::isDirectory(root)) {
            const QStringList folders =
                FileIo::listEntries(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QString &name : folders) {
                // The agents root also holds the shared knowledge base, MCP data and intake
                // feed; they are no agents and get no workflow document.
                if (!AppPaths::isSharedAgentsRootFolder(name)) {
                    ensurePlanFileForAgent(name);
                }
            }
        }
    } catch (const std::exception &error) {
        qCWarning(lcWorkflowStore).noquote()
            << u"Error migrating agent workflows: "_s + errorText(error);
    }
    co_return;
}

// Skills are only ever added here, never removed.
QString PlannerService::normalizeWorkflowMarkdown(const QString &input)
{
    const QString text = unixNewlines(input);
    const PlanRequirements requirements = extractExistingRequirements(text);
    const QString body = trimLeft(stripRequirementsSection(text));
    // Only a text with no body, title or skills becomes the starter. A title with an empty body is
    // kept, so a workflow that was just named does not turn into the example.
    if (body.isEmpty() && requirements.title.isEmpty() && requirements.skills.isEmpty()) {
        return randomStarterPlan();
    }
    QStringList skills = requirements.skills;
    // Comments are stripped only for this search, so a skill named in a comment is not added while
    // the comment itself stays in the body. A listed "web" and a line "Use skill: mail" give
    // "mail, web".
    skills += discoverSkills(WorkflowCommentStripper::strip(body));
    sortUnique(skills);
    return documentFor(requirements.title, skills, body);
}

// Takes title and body from the proposal but the skills from the current document. If the current
// one has "web" and the proposal adds "mail", the result lists only "web".
QString PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(const QString &currentText,
                                                                        const QString &proposedText)
{
    const QString rebuilt = normalizeWorkflowMarkdown(proposedText);
    const QString title = extractExistingRequirements(rebuilt).title;
    const QString body = trimLeft(stripRequirementsSection(rebuilt));
    return documentFor(title, extractSkillsNeeded(currentText), body);
}

// Works on the normalized text, so a blank input gives the starter's title, "New Agent", and not
// an empty one.
QString PlannerService::extractWorkflowTitle(const QString &text)
{
    return extractExistingRequirements(normalizeWorkflowMarkdown(text)).title;
}

// Normalizing first means the list also holds skills named only in the body.
QStringList PlannerService::extractSkillsNeeded(const QString &text)
{
    return extractExistingRequirements(normalizeWorkflowMarkdown(text)).skills;
}

// Does not normalize, so skills named only in the body are not added and a blank text is not
// replaced by the starter; it becomes a document with the title and an empty body.
QString PlannerService::updateWorkflowTitle(const QString &text, const QString &title)
{
    const QString normalized = unixNewlines(text);
    const QStringList skills = extractExistingRequirements(normalized).skills;
    const QString body = trimLeft(stripRequirementsSection(normalized));
    return documentFor(title.trimmed(), skills, body);
}

// What is left to execute: no front matter and no comments. Blank input stays empty here, whereas
// normalizing would put the starter's steps in its place.
QString PlannerService::workflowExecutionBody(const QString &text)
{
    const QString normalized = unixNewlines(text);
    if (normalized.trimmed().isEmpty()) {
        return {};
    }
    return trimLeft(WorkflowCommentStripper::strip(stripRequirementsSection(normalized)));
}

// Cuts the workflow at its first user question. The question closes the first part and the steps
// after it form the second; a further question marker stays in the second part as text. Without a
// marker the whole body is the first part and hasUserInput keeps its default.
InteractivePlanSegments PlannerService::splitOnUserInputDirective(const QString &text)
{
    // Whitespace on either side of the step may span lines, so a marker alone on its line takes
    // the next line as its question.
    static const QRegularExpression userInput(uR"(^\s*\d+\.\s+\[!USER_INPUT\](?:\s+.*)?$)"_s,
                                              QRegularExpression::MultilineOption);
    const QString body = trimLeft(
        WorkflowCommentStripper::strip(stripRequirementsSection(normalizeWorkflowMarkdown(text))));

    InteractivePlanSegments segments;
    const QRegularExpressionMatch match = userInput.match(body);
    if (!match.hasMatch()) {
        const EndWorkflowStripResult stripped = stripEndWorkflowDirective(body);
        segments.beforeUserInput = cleaned(stripped.text);
        segments.beforeEndsWorkflow = stripped.found;
        return segments;
    }

    static const QString marker = u"[!USER_INPUT]"_s;
    QString step = match.captured(0);
    step.remove(step.indexOf(marker), marker.size());
    // "2. [!USER_INPUT] Which city?" becomes "2. Which city?": the step number stays, and the
    // double space left by the marker shrinks to one.
    const QString question = collapseWhitespace(step);
    const QString head = trimRight(body.left(match.capturedStart()));
    QString before = head;
    if (!question.isEmpty()) {
        // When the question is the first step there is nothing above it, and it stands alone
        // without a leading line break.
        before = head.trimmed().isEmpty() ? question : head + u'\n' + question;
    }
    const QString after = trimLeft(body.mid(match.capturedEnd()));

    // End markers are taken out of each part on its own, so each flag tells whether that part ends
    // the workflow. With the marker only after the question, just afterEndsWorkflow is set.
    const EndWorkflowStripResult strippedBefore = stripEndWorkflowDirective(before);
    const EndWorkflowStripResult strippedAfter = stripEndWorkflowDirective(after);
    segments.hasUserInput = true;
    segments.beforeUserInput = cleaned(strippedBefore.text);
    segments.afterUserInput = cleaned(strippedAfter.text);
    segments.beforeEndsWorkflow = strippedBefore.found;
    segments.afterEndsWorkflow = strippedAfter.found;
    return segments;
}

// Nothing is drawn at random: the title is fixed and the body is newAgentStarterBody(), the same
// text isSubstantive compares with. An unedited starter therefore counts as having no content.
QString PlannerService::randomStarterPlan()
{
    return documentFor(u"New Agent"_s, {}, newAgentStarterBody());
}

QString PlannerService::sciFiStarterPlan()
{
    const QList<StarterWorkflow> &starters = themedStarterWorkflows();
    int totalWeight = 0;
    for (const StarterWorkflow &starter : starters) {
        totalWeight += starter.weight;
    }
    // The upper bound is exclusive: weights 3 and 1 add up to 4, so the draw is 0 to 3, and
    // starterIndexForDraw turns it into a list index.
    const int draw = static_cast<int>(QRandomGenerator::global()->bounded(totalWeight));
    const StarterWorkflow &chosen = starters.at(starterIndexForDraw(starters, draw));
    return documentFor(chosen.title, {}, chosen.body);
}

} // namespace tovrin
