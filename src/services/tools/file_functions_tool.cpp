/*
 * Carries out a model's file tool calls on the local disk and answers each with one text, refusals
 * included. An execute method checks its arguments first, then works through FileIo,
 * FileTextRules, FileGrepSearch or the platform layer; a std::exception thrown inside its try
 * block becomes an error text. The replacing edits read the whole file, build the new text in
 * memory and write it once at the end, so a refusal on the way leaves the file as it was. The
 * methods are const and share m_options, which holds the rename function and the slice handed to
 * the search. The definition functions build the schemas that describe these tools, and their
 * wording repeats limits that are constants here, so both have to change together.
 */
#include "services/tools/file_functions_tool.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "models/tool_schema.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "services/tools/file_grep_search.h"
#include "services/tools/file_text_rules.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Characters of one read_file window, and of a file returned whole.
constexpr qint64 kReadChunk = 20000;
// Lines of one read_file answer in line mode.
constexpr qint64 kReadLines = 2000;
// Taken when the call names no maximum.
constexpr qint64 kDefaultGrepResults = 200;
// Upper end of the clamp in executeGrep: a request for 9000 becomes 5000, while 0 or -3 becomes 1.
constexpr qint64 kMaxGrepResults = 5000;

// The user's files are rewritten through a temporary file; where none can be made beside the
// file, in place.
const FileWriteOptions kRewriteOptions{.createParents = false, .directWriteFallback = true};

QString number(qint64 value)
{
    return QString::number(value);
}

// Adds without signed overflow, which would be undefined behaviour: offset and length come
// straight from the tool call and may be huge. With a = 5 and b = the largest qint64 the result is
// the largest qint64, and the caller's clamp then cuts it to the file's size.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    // The test subtracts on the limit's side, so it cannot overflow itself: with b above zero, max
    // - b is in range.
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b) {
        return std::numeric_limits<qint64>::max();
    }
    // The same for a negative b. A negative length gets here: offset 10 with length -5 gives 5,
    // which the caller's clamp raises back to 10, an empty window.
    if (b < 0 && a < std::numeric_limits<qint64>::min() - b) {
        return std::numeric_limits<qint64>::min();
    }
    return a + b;
}

QString fileNotFound(const QString &path)
{
    return u"Error: File not found at '%1'."_s.arg(path);
}

QString startLineBeyondEnd(qint64 start, const QString &path, qint64 lineCount)
{
    // Joined with + instead of arg(), so a path that contains "%1" or "%2" comes out unchanged.
    return u"Error: start_line "_s + number(start) + u" is beyond end of file '"_s + path + u"' ("_s
           + number(lineCount) + u" lines total)."_s;
}

// The text ends in a newline whether or not the file had one before: {"a", "b"} gives "a\nb\n",
// and an empty list gives "\n".
QString joinLinesWithFinalNewline(const QStringList &lines)
{
    return lines.join(u'\n') + u'\n';
}

// The heading without one leading run of one to six "#" and the white space after it, trimmed,
// with every run of white space made one space.
QString normalizeHeadingText(const QString &heading)
{
    // Without the multiline option "^" matches only at the very start, so remove() takes at most
    // one run. "## Plan" becomes "Plan", "# ## Plan" becomes "## Plan", and "#Plan" stays because
    // no white space follows the mark.
    static const QRegularExpression marks(u"^#{1,6}"_s + EcmaText::spaceClass() + u'+');
    static const QRegularExpression spaces(EcmaText::spaceClass() + u'+');
    QString text = heading;
    text.remove(marks);
    // Trimming comes after the marks are gone, and inner runs shrink last: "##  Open   Decisions "
    // ends as "Open Decisions".
    return EcmaText::trimmed(text).replace(spaces, u" "_s);
}

// What parseMarkdownHeading finds in one line; the text is trimmed but keeps its inner spacing, so
// comparing it still needs normalizeHeadingText.
struct MarkdownHeading
{
    // Number of "#" marks, 1 to 6 in a parsed heading. The section update uses 0 in its own table
    // for lines that are no heading.
    int level = 0;
    QString text;
};

// A Markdown heading line: one to six "#", white space, then text on the same line.
std::optional<MarkdownHeading> parseMarkdownHeading(const QString &line)
{
    // The middle group is lazy so that the final white space class can take the trailing blanks.
    // "###  Notes  " gives level 3 and "Notes"; "#Notes" fails for want of white space, and
    // "####### x" fails because a seventh mark stands where white space must be. An indented mark
    // does not match either.
    static const QRegularExpression heading(u"^(#{1,6})"_s + EcmaText::spaceClass() + u"+("_s
                                            + EcmaText::anyCharClass() + u"+?)"_s
                                            + EcmaText::spaceClass() + u"*$"_s);
    const QRegularExpressionMatch match = heading.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return MarkdownHeading{int(match.capturedLength(1)), EcmaText::trimmed(match.captured(2))};
}

bool isBlank(const QString &text)
{
    return EcmaText::trimmed(text).isEmpty();
}

// One row of a schema's property table. It holds bare pointers and owns nothing, so the rows are
// meant for string literals, which live as long as the program; the description is read as UTF-8.
struct PropertySpec
{
    const char *name;
    const char *type;
    const char *description;
};

// A tool schema whose properties are all typed and described, with its required list.
Json schema(const char *name, const char *description,
            std::initializer_list<PropertySpec> propertySpecs,
            std::initializer_list<const char *> required)
{
    // Starts as an object and not as a default Json, which would be null: a tool without
    // properties then still gets {}.
    Json properties = Json::object();
    for (const PropertySpec &spec : propertySpecs) {
        properties[spec.name] =
            ToolSchema::property(spec.type, QString::fromUtf8(spec.description));
    }
    // An array from the start for the same reason: with nothing required the list is [] and not
    // null.
    Json requiredList = Json::array();
    for (const char *key : required) {
        requiredList.push_back(key);
    }
    return ToolSchema::function(
        name, QString::fromUtf8(description),
        ToolSchema::parameters(std::move(properties), std::move(requiredList)));
}

// Default for Options::rename. Whatever stands in its place has to report failure by throwing
// Exception, because executeMove falls back to copying on that type alone.
void renameWithPlatform(const QString &from, const QString &to)
{
    platform::FileSystem::renameReplacing(from, to);
}

} // namespace

// Delegates, so that the default rename function is filled in at one place for both constructors.
FileFunctionsTool::FileFunctionsTool()
    : FileFunctionsTool(Options{})
{
}

FileFunctionsTool::FileFunctionsTool(Options options)
    : m_options(std::move(options))
{
    // executeMove calls the function without testing it, so an unset one must be replaced here;
    // one given by the caller is kept.
    if (!m_options.rename) {
        m_options.rename = renameWithPlatform;
    }
}

// --- Reading and editing -------------------------------------------------------------------

QCoro::Task<QString> FileFunctionsTool::executeRead(QString path, std::optional<qint64> startLine,
                                                    std::optional<qint64> endLine,
                                                    std::optional<qint64> offset,
                                                    std::optional<qint64> length) const
{
    // Stands before the mode is chosen, so both line mode and character mode can count on an
    // existing file. A folder gets the same answer as a missing path.
    if (!FileIo::isFile(path)) {
        co_return fileNotFound(path);
    }
    if (startLine || endLine) {
        // Read and decode failures of line mode reach the caller.
        co_return executeReadLines(path, startLine, endLine);
    }
    try {
        // All reads here pass ByteOrderMark::keep, so the offsets and line numbers reported by a
        // read refer to the same text that a later edit works on.
        const QString text = FileIo::readUtf8Strict(path, ByteOrderMark::keep);
        // Counted in UTF-16 code units, as are offset and length: an emoji outside the basic plane
        // counts as two.
        const qint64 total = text.size();
        // Exactly 20000 characters still come back whole; 20001 go to the windowed form, and so
        // does a short file once offset or length is given. This answer is the file's text as
        // read, with no trimming at the end.
        if (!offset && !length && total <= kReadChunk) {
            co_return u"Contents of '%1':\n"_s.arg(path) + text;
        }
        // A negative offset becomes 0 and one past the end becomes total, so the error below names
        // the clamped value: offset 900 in a file of 500 is reported as 500. An empty file passes
        // the check and answers with the window 0-0 of 0.
        const qint64 start = std::clamp<qint64>(offset.value_or(0), 0, total);
        if (total > 0 && start >= total) {
            co_return u"Error: offset "_s + number(start) + u" is at or beyond end of file '"_s
                + path + u"' ("_s + number(total) + u" characters total)."_s;
        }
        // The end is exclusive. In a file of 45000 characters, offset 40000 without a length aims
        // at 60000 and is cut to 45000. The lower bound start keeps the size from going negative,
        // and start is at most total by now, as std::clamp requires.
        const qint64 end =
            std::clamp<qint64>(saturatingAdd(start, length.value_or(kReadChunk)), start, total);
        QString result = u"Contents of '"_s + path + u"' (characters "_s + number(start) + u'-'
                         + number(end) + u" of "_s + number(total) + u"):\n"_s;
        result += QStringView(text).mid(start, end - start);
        result += u'\n';
        // As end is exclusive, it is also the next offset: the first window of 45000 characters is
        // 0-20000, followed by "25000 more characters remain" and offset=20000.
        if (total - end > 0) {
            result += u"\n["_s + number(total - end)
                      + u" more characters remain. Call read_file again with offset="_s
                      + number(end) + u" to continue.]\n"_s;
        }
        // Takes off the newline added above, and with it any white space that ended the window
        // itself.
        co_return EcmaText::trimmedEnd(result);
    } catch (const std::exception &error) {
        co_return u"Error reading file: "_s + errorText(error);
    }
}

// Line mode of executeRead: picks an inclusive, 1-based range and puts its number before each
// line, so that the numbers can be used in a later write_file call. It has no handler of its own,
// so exceptions pass through.
QString FileFunctionsTool::executeReadLines(const QString &path, std::optional<qint64> startLine,
                                            std::optional<qint64> endLine) const
{
    const QString text = FileIo::readUtf8Strict(path, ByteOrderMark::keep);
    // Comes before the range checks, so an empty file gets this answer even for a start_line that
    // would be refused otherwise.
    if (text.isEmpty()) {
        return u"Contents of '%1' (0 lines): file is empty."_s.arg(path);
    }
    const QStringList lines = FileTextRules::splitLines(text);
    const qint64 count = lines.size();
    const qint64 start = startLine.value_or(1);
    if (start < 1) {
        return u"Error: start_line must be 1 or greater."_s;
    }
    // Has to come before the clamp below: with start above count its bounds would be reversed,
    // which std::clamp does not allow.
    if (start > count) {
        return startLineBeyondEnd(start, path, count);
    }
    const qint64 end =
        std::clamp<qint64>(endLine.value_or(saturatingAdd(start, kReadLines - 1)), start, count);
    QString result = u"Contents of '"_s + path + u"' (lines "_s + number(start) + u'-' + number(end)
                     + u" of "_s + number(count) + u"):\n"_s;
    for (qint64 n = start; n <= end; ++n) {
        // Line numbers count from 1, the list from 0.
        result += number(n) + u": "_s + lines.at(n - 1) + u'\n';
    }
    // Also added when the caller chose end_line, not just when the default cut the range. The end
    // is inclusive here, so the next start is end + 1.
    if (end < count) {
        result += u"\n["_s + number(count - end)
                  + u" more lines remain. Call read_file again with start_line="_s + number(end + 1)
                  + u" to continue.]\n"_s;
    }
    return EcmaText::trimmedEnd(result);
}

QCoro::Task<QString> FileFunctionsTool::executeWrite(QString path, QString data,
                                                     std::optional<qint64> startLine,
                                                     std::optional<qint64> endLine) const
{
    if (const std::optional<QString> refusal = FileTextRules::unsupportedTextPathMessage(path)) {
        co_return *refusal;
    }
    // Placed before the branch on the line range, so it holds for whole-file and partial writes
    // alike.
    if (FileTextRules::isAgentWorkflowPath(path)) {
        co_return u"Error: agent_workflow.md cannot be written with write_file. Use "
                  u"update_agent_workflow instead."_s;
    }
    try {
        // Without a range the old content is never read, so a file that is not valid UTF-8 can be
        // overwritten too. kRewriteOptions has createParents off, so this write does not ask for
        // missing folders.
        if (!startLine && !endLine) {
            FileIo::writeBytesAtomic(path, data.toUtf8(), kRewriteOptions);
            co_return u"File '%1' written successfully."_s.arg(path);
        }
        // Evaluated inside the try block, so what writeLineRange throws ends in the error text
        // below.
        co_return writeLineRange(path, data, startLine, endLine);
    } catch (const std::exception &error) {
        co_return u"Error writing to file: "_s + errorText(error);
    }
}

// Puts the lines of data in place of an inclusive range; their number need not be the same. With
// the lines a, b, c, d, the range 2-3 and the data "x", the file becomes a, x, d.
QString FileFunctionsTool::writeLineRange(const QString &path, const QString &data,
                                          std::optional<qint64> startLine,
                                          std::optional<qint64> endLine) const
{
    if (!FileIo::isFile(path)) {
        return u"Error: File not found at '%1'. start_line/end_line require an existing file -- "
               u"call write_file without a line range first to create it."_s.arg(path);
    }
    const QStringList lines =
        FileTextRules::splitLines(FileIo::readUtf8Strict(path, ByteOrderMark::keep));
    const qint64 count = lines.size();
    const qint64 start = startLine.value_or(1);
    if (start < 1) {
        return u"Error: start_line must be 1 or greater."_s;
    }
    if (start > count) {
        return startLineBeyondEnd(start, path, count);
    }
    // One line by default, unlike reading, where an open range runs on for up to 2000 lines.
    const qint64 end = endLine.value_or(start);
    if (end < start) {
        return u"Error: end_line must be greater than or equal to start_line."_s;
    }
    // Bounds that do not fit are refused here and not clamped as in reading, since a silently
    // moved bound would overwrite lines the caller did not mean.
    if (end > count) {
        return u"Error: end_line "_s + number(end) + u" is beyond end of file '"_s + path + u"' ("_s
               + number(count) + u" lines total)."_s;
    }
    // start - 1 is the number of lines kept in front. The 1-based inclusive end is at the same
    // time the 0-based index of the first line after the range, so mid(end) gives the rest, which
    // is empty when end equals count.
    QStringList result = lines.mid(0, start - 1);
    result += FileTextRules::splitLines(data);
    result += lines.mid(end);
    FileIo::writeBytesAtomic(path, joinLinesWithFinalNewline(result).toUtf8(), kRewriteOptions);
    return u"Replaced lines "_s + number(start) + u'-' + number(end) + u" in file '"_s + path
           + u"' successfully."_s;
}

QCoro::Task<QString> FileFunctionsTool::executeAppend(QString path, QString data) const
{
    if (const std::optional<QString> refusal = FileTextRules::unsupportedTextPathMessage(path)) {
        co_return *refusal;
    }
    try {
        // The text is passed on exactly as given: no newline is put between it and the old end of
        // the file. The old content is not read or decoded first.
        FileIo::appendBytes(path, data.toUtf8());
        co_return u"Text appended to file '%1' successfully."_s.arg(path);
    } catch (const std::exception &error) {
        co_return u"Error appending to file: "_s + errorText(error);
    }
}

QCoro::Task<QString> FileFunctionsTool::executeReplace(QString path, QString oldText,
                                                       QString newText, bool allowMultiple) const
{
    if (const std::optional<QString> refusal = FileTextRules::unsupportedTextPathMessage(path)) {
        co_return *refusal;
    }
    // An empty needle is found at every position and would not move the search forward, so the
    // loop below would never end.
    if (oldText.isEmpty()) {
        co_return u"Error replacing text: old_text must not be empty."_s;
    }
    if (!FileIo::isFile(path)) {
        co_return fileNotFound(path);
    }
    try {
        const QString text = FileIo::readUtf8Strict(path, ByteOrderMark::keep);
        // Occurrences from left to right, each search going on after the previous one.
        QString replaced;
        qint64 count = 0;
        qsizetype from = 0;
        // "from" is the first character not yet copied or replaced. As it jumps over the whole
        // match, occurrences cannot overlap: "aa" is found once in "aaa". Inserted text is never
        // searched, so a new_text that contains old_text does no harm to the loop.
        for (qsizetype at = text.indexOf(oldText, 0, Qt::CaseSensitive); at >= 0;
             at = text.indexOf(oldText, from, Qt::CaseSensitive)) {
            replaced += QStringView(text).mid(from, at - from);
            replaced += newText;
            from = at + oldText.size();
            ++count;
        }
        // The rest after the last match; with no match at all it is the entire text.
        replaced += QStringView(text).mid(from);
        if (count == 0) {
            co_return u"Error replacing text: old_text was not found."_s;
        }
        // Tested after the loop so that the message can give the full number, and before the
        // write, so the refusal changes nothing on disk.
        if (count > 1 && !allowMultiple) {
            co_return u"Error replacing text: old_text appears "_s + number(count)
                + u" times. Set allow_multiple to true to replace all occurrences."_s;
        }
        FileIo::writeBytesAtomic(path, replaced.toUtf8(), kRewriteOptions);
        // With allow_multiple set but a single hit, the answer is the singular message further
        // down.
        if (allowMultiple && count > 1) {
            co_return u"Replaced "_s + number(count) + u" occurrences in file '"_s + path
                + u"' successfully."_s;
        }
        co_return u"Replaced text in file '%1' successfully."_s.arg(path);
    } catch (const std::exception &error) {
        co_return u"Error replacing text: "_s + errorText(error);
    }
}

QCoro::Task<QString> FileFunctionsTool::executeUpdateMarkdownSection(QString path, QString heading,
                                                                     QString content,
                                                                     qint64 level) const
{
    if (const std::optional<QString> refusal = FileTextRules::unsupportedTextPathMessage(path)) {
        co_return *refusal;
    }
    // Serves both for finding the section and as the heading text that gets written. A heading of
    // nothing but blanks, or of "## " with no text after it, ends up empty and is refused.
    const QString normalized = normalizeHeadingText(heading);
    if (normalized.isEmpty()) {
        co_return u"Error updating Markdown section: heading must not be empty."_s;
    }
    // Used only for a new section; an existing one keeps its level. 0 becomes 1 and 9 becomes 6.
    const qint64 newLevel = std::clamp<qint64>(level, 1, 6);
    try {
        // Has to come first because kRewriteOptions does not create parents. A missing file is
        // then read as empty text, so the section becomes its first content.
        FileIo::ensureDirectory(QFileInfo(path).absolutePath());
        QString text =
            FileIo::isFile(path) ? FileIo::readUtf8Strict(path, ByteOrderMark::keep) : QString();
        // A carriage return would otherwise stay at the end of each line after the split. A file
        // with CRLF line ends is therefore written back with plain newlines.
        text.replace(u"\r\n"_s, u"\n"_s);
        QStringList lines = text.split(u'\n');
        // split() gives at least one element, even for empty text, so last() is valid. Text ending
        // in a newline yields a final empty element, which must go or the write would add a second
        // newline: "a\nb\n" becomes {a, b}. Only one is removed, so further blank lines at the end
        // stay.
        if (lines.last().isEmpty()) {
            lines.removeLast();
        }

        std::vector<qsizetype> matches;
        // Runs parallel to lines; 0 marks a line that is no heading.
        std::vector<int> levels(lines.size(), 0);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (const std::optional<MarkdownHeading> parsed = parseMarkdownHeading(lines.at(i))) {
                levels[i] = parsed->level;
                // The comparison is case-sensitive and ignores the level, so "# Plan" and "###
                // Plan" both match "Plan".
                if (normalizeHeadingText(parsed->text) == normalized) {
                    matches.push_back(i);
                }
            }
        }
        if (matches.size() > 1) {
            // Both values go into one arg() call, which fills them in a single pass; a heading
            // that contains "%2" is not replaced by the count.
            co_return u"Error updating Markdown section: heading \"%1\" appears %2 times."_s.arg(
                heading, number(qint64(matches.size())));
        }

        QString body = content;
        body.replace(u"\r\n"_s, u"\n"_s);
        // Empty content gives one empty line and not none, and content ending in a newline brings
        // a blank line at its end. The blank line rule further down relies on the first case.
        const QStringList bodyLines = body.split(u'\n');
        QStringList result;
        QString outcome;
        if (matches.size() == 1) {
            const qsizetype line = matches.front();
            const int sectionLevel = levels[line];
            qsizetype end = line + 1;
            // The section runs to the next heading of the same or a higher rank, so its
            // subsections are replaced with it. With the levels 2, 0, 3, 0, 2 and the section at
            // index 0, end stops at index 4.
            while (end < lines.size() && (levels[end] == 0 || levels[end] > sectionLevel)) {
                ++end;
            }
            result = lines.mid(0, line);
            // The heading line is written anew in normalized form, so extra spacing in the old one
            // disappears.
            result.append(QString(sectionLevel, u'#') + u' ' + normalized);
            result += bodyLines;
            // Separates the new body from the heading that follows. At the end of the file nothing
            // follows, and blank content has already added an empty line of its own, so neither
            // needs one.
            if (end < lines.size() && !isBlank(content)) {
                result.append(QString());
            }
            result += lines.mid(end);
            outcome = u"updated in"_s;
        } else {
            result = lines;
            // The new section goes to the end, set off by one blank line unless the file is empty
            // or already ends in one.
            if (!result.isEmpty() && !isBlank(result.last())) {
                result.append(QString());
            }
            result.append(QString(newLevel, u'#') + u' ' + normalized);
            result += bodyLines;
            outcome = u"added to"_s;
        }
        FileIo::writeBytesAtomic(path, joinLinesWithFinalNewline(result).toUtf8(), kRewriteOptions);
        co_return u"Markdown section \"%1\" %2 file \"%3\" successfully."_s.arg(normalized, outcome,
                                                                                path);
    } catch (const std::exception &error) {
        co_return u"Error updating Markdown section: "_s + errorText(error);
    }
}

// --- Listing, searching and moving ---------------------------------------------------------

QCoro::Task<QString> FileFunctionsTool::executeListDirectoryFiles(QString path, bool includeSize,
                                                                  bool includeTimestamps) const
{
    if (!FileIo::isDirectory(path)) {
        co_return u"Error: Directory not found at '%1'."_s.arg(path);
    }
    try {
        QStringList names;
        // Everything that listDirectory reports is taken, folders included; only entries without a
        // name are left out.
        for (const platform::DirectoryEntry &entry : platform::FileSystem::listDirectory(path)) {
            if (!entry.name.isEmpty()) {
                names.append(entry.name);
            }
        }
        // By UTF-16 code units: upper case before lower case, no locale rules.
        std::sort(names.begin(), names.end());
        if (names.isEmpty()) {
            co_return u"No files found in directory '%1'."_s.arg(path);
        }
        QStringList lines;
        lines.reserve(names.size());
        for (const QString &name : std::as_const(names)) {
            // Names alone need no status query, which saves one call per entry in large folders.
            if (!includeSize && !includeTimestamps) {
                lines.append(name);
                continue;
            }
            // The name is joined to the folder, since a bare name would be looked up in the
            // current directory. If this throws for one entry, the entire listing is given up for
            // the error text.
            const platform::FileStatus status =
                platform::FileSystem::status(platform::PathStyle::joinChild(path, name));
            // The fields keep a fixed order whichever are asked for: name | modified_time=… |
            // created_time=… | size_bytes=….
            QStringList fields{name};
            if (includeTimestamps) {
                fields.append(
                    u"modified_time="_s
                    + Timestamp::fromMicrosSinceEpoch(status.modifiedMicros, true).toIso8601());
                fields.append(
                    u"created_time="_s
                    + Timestamp::fromMicrosSinceEpoch(status.changedMicros, true).toIso8601());
            }
            if (includeSize) {
                fields.append(u"size_bytes="_s + number(status.sizeBytes));
            }
            lines.append(fields.join(u" | "_s));
        }
        co_return u"Files in '%1':\n"_s.arg(path) + lines.join(u'\n');
    } catch (const std::exception &error) {
        co_return u"Error listing directory files: "_s + errorText(error);
    }
}

QCoro::Task<QString> FileFunctionsTool::executeGrep(QString pattern, QString path,
                                                    bool caseInsensitive,
                                                    std::optional<QString> fileGlob,
                                                    std::optional<qint64> maxResults) const
{
    QRegularExpression expression(FileGrepSearch::translatePattern(pattern),
                                  caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
    // Has to be checked before the search: an invalid QRegularExpression matches nothing, and the
    // answer would wrongly be that there are no matches.
    if (!expression.isValid()) {
        co_return u"Error: invalid regular expression '%1': %2"_s.arg(pattern,
                                                                      expression.errorString());
    }
    const qint64 maximum =
        std::clamp<qint64>(maxResults.value_or(kDefaultGrepResults), 1, kMaxGrepResults);
    std::optional<QRegularExpression> glob;
    // A blank glob counts as none, so it does not filter out every file.
    if (fileGlob && !isBlank(*fileGlob)) {
        glob = FileGrepSearch::globToRegExp(EcmaText::trimmed(*fileGlob));
    }

    // expression and glob are moved from after this line, so the messages below use pattern. The
    // search object lives in the coroutine frame and keeps its matches while the awaits below are
    // suspended.
    FileGrepSearch search(std::move(expression), std::move(glob), maximum, m_options.grepSlice);
    try {
        const QFileInfo target(path);
        if (target.isFile()) {
            co_await search.searchFile(path, path);
        } else if (target.isDir()) {
            co_await search.searchFolder(path);
        } else {
            co_return u"Error: path not found: '%1'."_s.arg(path);
        }
    } catch (const std::exception &error) {
        // Matches found before the failure are dropped; the answer is the error alone.
        co_return u"Error searching '%1': %2"_s.arg(path, errorText(error));
    }

    if (search.matches().isEmpty()) {
        co_return u"No matches for '%1' under '%2'."_s.arg(pattern, path);
    }
    // pattern and path are filled in by one arg() call, since a regular expression may well
    // contain a "%" and a digit; the matches are joined on afterwards, so their text is never
    // taken for a placeholder.
    QString result = u"Matches for '%1' under '%2':\n"_s.arg(pattern, path)
                     + search.matches().join(u'\n') + u'\n';
    if (search.capped()) {
        result += u"\n[Result capped at "_s + number(maximum)
                  + u" matches. Narrow the pattern, path, or file_glob for more.]\n"_s;
    }
    co_return EcmaText::trimmedEnd(result);
}

QCoro::Task<QString> FileFunctionsTool::executeCreateDirectory(QString path) const
{
    // A folder that is already there is reported as a plain result and not as an error, so the
    // call can be repeated.
    if (FileIo::isDirectory(path)) {
        co_return u"Directory '%1' already exists."_s.arg(path);
    }
    try {
        FileIo::ensureDirectory(path);
        co_return u"Directory '%1' created successfully."_s.arg(path);
    } catch (const std::exception &error) {
        co_return u"Error creating directory: "_s + errorText(error);
    }
}

QCoro::Task<QString> FileFunctionsTool::executeCopy(QString source, QString destination) const
{
    // isFile has to hold, so a folder as the source is turned away with the same message.
    if (!FileIo::isFile(source)) {
        co_return u"Error: Source file not found at '%1'."_s.arg(source);
    }
    try {
        FileIo::copyFileReplacing(source, destination);
        co_return u"File copied successfully from '%1' to '%2'."_s.arg(source, destination);
    } catch (const std::exception &error) {
        co_return u"Error copying file: "_s + errorText(error);
    }
}

QCoro::Task<QString> FileFunctionsTool::executeMove(QString source, QString destination) const
{
    if (!FileIo::isFile(source)) {
        co_return u"Error: Source file not found at '%1'."_s.arg(source);
    }
    try {
        // The inner handler takes only Exception, whatever its cause, and leads to the copy. Any
        // other std::exception from the rename goes to the outer handler and is reported without a
        // copy being tried.
        bool renamed = true;
        try {
            m_options.rename(source, destination);
        } catch (const Exception &) {
            // Another file system or drive: copy, then delete the source.
            renamed = false;
        }
        if (!renamed) {
            // The order matters: the source is removed only once the copy has returned without
            // throwing, so a failed copy leaves it in place. If the removal fails, both files
            // exist and the answer is an error.
            FileIo::copyFileReplacing(source, destination);
            FileIo::removeFile(source);
        }
        co_return u"File moved successfully from '%1' to '%2'."_s.arg(source, destination);
    } catch (const std::exception &error) {
        co_return u"Error moving file: "_s + errorText(error);
    }
}

// --- Schemas -------------------------------------------------------------------------------

Json FileFunctionsTool::readDefinition()
{
    // The 20000 here repeats kReadChunk, and the 1999 below is kReadLines - 1. The keys are the
    // argument names of the tool call: "filename" is what executeRead takes as path.
    return schema(
        "read_file",
        "Reads and returns the content of a file. Use a workspace-relative path like "
        "./files/spec.md, or an absolute path when you need to read outside the current agent "
        "workspace. Files at or under 20000 characters are always returned in full when neither "
        "start_line/end_line nor offset/length is given. To read specific lines instead (e.g. to "
        "reference them in a later write_file call), set start_line and/or end_line -- the "
        "response is then line-numbered and offset/length are ignored. Larger files with no line "
        "range given are returned one chunk at a time instead (the response says how many "
        "characters remain and what offset to pass next).",
        {
            {"filename", "string", "The name or path of the file to read."},
            {"start_line", "integer",
             "1-based line number to start reading from. When set (with or without "
             "end_line), the response is line-numbered by line instead of by character "
             "offset."},
            {"end_line", "integer",
             "1-based line number (inclusive) to stop reading at. Defaults to start_line + "
             "1999 when start_line is set but end_line is omitted."},
            {"offset", "integer",
             "0-based character offset to start reading from. Ignored if "
             "start_line/end_line is set. Omit to start from the beginning (or to continue "
             "reading, use the next_offset value from a prior chunked response)."},
            {"length", "integer",
             "Maximum number of characters to return starting "
             "at offset. Defaults to a 20000-character chunk."},
        },
        {"filename"});
}

Json FileFunctionsTool::writeDefinition()
{
    // The two range keys stay out of the required list, as executeWrite takes them as optional
    // values and rewrites the whole file when both are absent.
    return schema(
        "write_file",
        "Writes the given data to a file. Use a workspace-relative path like ./files/output.md, "
        "or an absolute path when you need to write outside the current agent workspace. Do not "
        "use this for agent_workflow.md; use update_agent_workflow instead. By default this "
        "overwrites the whole file (creating it if missing). To replace only specific existing "
        "lines instead, set start_line and/or end_line -- the file must already exist and have "
        "that many lines; data then replaces exactly that inclusive line range rather than the "
        "whole file.",
        {
            {"filename", "string", "The name of the file to write to."},
            {"data", "string",
             "The data to write. Replaces the whole file, or just "
             "start_line..end_line when those are set."},
            {"start_line", "integer",
             "1-based line number of the first existing line to replace. Requires the file "
             "to already exist. Defaults end_line to the same line when end_line is "
             "omitted."},
            {"end_line", "integer",
             "1-based line number (inclusive) of the last "
             "existing line to replace. Ignored unless "
             "start_line is also set."},
        },
        {"filename", "data"});
}

Json FileFunctionsTool::appendDefinition()
{
    return schema("append_file",
                  "Appends text to a supported text file, creating the file if it does not "
                  "exist. Use this instead of read_file plus write_file when only adding new "
                  "content. Do not use this for agent_workflow.md; use update_agent_workflow "
                  "instead.",
                  {
                      {"filename", "string", "The name of the text file to append to."},
                      {"data", "string", "The text to append."},
                  },
                  {"filename", "data"});
}

Json FileFunctionsTool::replaceDefinition()
{
    // The default named for allow_multiple is not applied in executeReplace, which takes a plain
    // bool; whoever reads the arguments has to pass false when the key is absent.
    return schema("replace_in_file",
                  "Replaces exact text in a supported text file. By default this fails if "
                  "old_text is missing or appears more than once, so it is safer than rewriting "
                  "the whole file. Do not use this for agent_workflow.md; use "
                  "update_agent_workflow instead.",
                  {
                      {"filename", "string", "The name of the text file to update."},
                      {"old_text", "string", "The exact text block to replace."},
                      {"new_text", "string", "The replacement text block."},
                      {"allow_multiple", "boolean",
                       "When true, replace every occurrence of old_text. Defaults to false."},
                  },
                  {"filename", "old_text", "new_text"});
}

Json FileFunctionsTool::updateMarkdownSectionDefinition()
{
    // Likewise the default level 2: executeUpdateMarkdownSection gets a plain number and clamps
    // it, but has no default of its own.
    return schema(
        "update_markdown_section",
        "Replaces or creates one Markdown section by heading in a supported Markdown "
        "text file. This avoids rewriting unrelated sections. Do not use this for "
        "agent_workflow.md; use update_agent_workflow instead.",
        {
            {"filename", "string", "The Markdown file to update."},
            {"heading", "string", "The heading text to replace or create, such as Open Decisions."},
            {"content", "string", "The section body content. Do not include the heading line."},
            {"level", "integer",
             "Heading level to use when creating a missing section. Defaults to 2."},
        },
        {"filename", "heading", "content"});
}

Json FileFunctionsTool::listDirectoryDefinition()
{
    // The timestamp flag is listed before the size flag, while executeListDirectoryFiles takes
    // includeSize first. Both are bool, so a swap in a call would compile without complaint.
    return schema(
        "list_directory_files",
        "Lists file and directory names in the given directory (non-recursive). Use a "
        "workspace-relative path like '.' or './files', or an absolute path when you "
        "need to inspect an external directory.",
        {
            {"directory_path", "string", "The path of the directory to list files from."},
            {"include_timestamps", "boolean",
             "When true, include modified_time and created_time for each entry as UTC "
             "ISO-8601 strings. created_time is taken from the file status's change time, "
             "which on Windows is the creation time and on other systems the time of the "
             "last metadata change."},
            {"include_size_bytes", "boolean",
             "When true, include each entry's size in bytes from the filesystem stat result."},
        },
        {"directory_path"});
}

Json FileFunctionsTool::grepDefinition()
{
    // 200 and 5000 repeat kDefaultGrepResults and kMaxGrepResults; here the default is applied by
    // executeGrep itself, which takes max_results as an optional value.
    return schema(
        "grep",
        "Searches file contents for a regular expression match, recursively under a directory or "
        "within a single file, and returns matching lines as 'path:line: text'. Use a "
        "workspace-relative path like '.' or './files', or an absolute path when you need to "
        "search outside the current agent workspace. Only searches recognized text file types; "
        "binary files are skipped.",
        {
            {"pattern", "string",
             "Regular expression to search for -- not a plain substring. Use "
             "alternation for multiple terms, e.g. 'foo|bar'."},
            {"path", "string",
             "File or directory to search. Directories are searched recursively."},
            {"case_insensitive", "boolean",
             "When true, match case-insensitively. Defaults to false."},
            {"file_glob", "string",
             "Optional filename glob filter, e.g. '*.py'. "
             "Only applies when path is a directory."},
            {"max_results", "integer",
             "Maximum number of matching lines to return. Defaults to 200, capped at 5000."},
        },
        {"pattern", "path"});
}

Json FileFunctionsTool::createDirectoryDefinition()
{
    return schema("create_directory",
                  "Creates a directory, including missing parent directories. Use a "
                  "workspace-relative path like ./files/reports, or an absolute path when you "
                  "need to create an external directory.",
                  {
                      {"directory_path", "string", "The path of the directory to create."},
                  },
                  {"directory_path"});
}

Json FileFunctionsTool::copyDefinition()
{
    return schema("copy_file",
                  "Copies a file from a source path to a destination path within the current "
                  "agent workspace. Use relative paths like ./files/spec.md.",
                  {
                      {"source_path", "string", "The path of the file to copy."},
                      {"destination_path", "string", "The path to copy the file to."},
                  },
                  {"source_path", "destination_path"});
}

Json FileFunctionsTool::moveDefinition()
{
    return schema("move_file",
                  "Moves a file from a source path to a destination path. Use workspace-relative "
                  "paths like ./files/a.txt, or absolute paths when you need to move files "
                  "outside the current agent workspace.",
                  {
                      {"source_path", "string", "The path of the file to move."},
                      {"destination_path", "string", "The destination path for the moved file."},
                  },
                  {"source_path", "destination_path"});
}

} // namespace tovrin
