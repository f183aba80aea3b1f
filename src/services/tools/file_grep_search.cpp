#include "services/tools/file_grep_search.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "services/tools/file_text_rules.h"

#include <qcoro/qcorotimer.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Lines between two looks at the clock inside one file.
constexpr qsizetype kLinesPerClockCheck = 1024;

// The code unit of the four hex digits at text[at], none when they are not four hex digits.
std::optional<char16_t> hexUnit(const QString &text, qsizetype at)
{
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    char16_t value = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = char16_t(value * 16 + digit);
    }
    return value;
}

} // namespace

FileGrepSearch::FileGrepSearch(QRegularExpression pattern, std::optional<QRegularExpression> glob,
                               qint64 maxResults, std::chrono::milliseconds slice)
    : m_pattern(std::move(pattern))
    , m_glob(std::move(glob))
    , m_maxResults(maxResults)
    , m_slice(slice)
{
    m_sinceYield.start();
}

QString FileGrepSearch::translatePattern(const QString &pattern)
{
    QString result;
    result.reserve(pattern.size());
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c != u'\\' || i + 1 >= pattern.size()) {
            result += c;
            ++i;
            continue;
        }
        const QChar next = pattern.at(i + 1);
        const std::optional<char16_t> unit = next == u'u' ? hexUnit(pattern, i + 2) : std::nullopt;
        if (!unit) {
            // Any other escape, an escaped backslash included, stays as written.
            result += c;
            result += next;
            i += 2;
            continue;
        }
        char32_t code = *unit;
        i += 6;
        if (QChar::isHighSurrogate(code) && pattern.mid(i, 2) == u"\\u"_s) {
            const std::optional<char16_t> low = hexUnit(pattern, i + 2);
            if (low && QChar::isLowSurrogate(*low)) {
                code = QChar::surrogateToUcs4(char16_t(code), *low);
                i += 6;
            }
        }
        result += u"\\x{"_s + QString::number(uint(code), 16) + u'}';
    }
    return result;
}

QRegularExpression FileGrepSearch::globToRegExp(const QString &glob)
{
    QString pattern = u"^"_s;
    for (const QChar c : glob) {
        if (c == u'*') {
            pattern += u".*"_s;
        } else if (c == u'?') {
            pattern += u'.';
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    pattern += u'$';
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

QString FileGrepSearch::relativeDisplayPath(const QString &filePath, const QString &folderPath)
{
    if (!filePath.startsWith(folderPath) || filePath.size() <= folderPath.size()) {
        return filePath;
    }
    QString relative = filePath.mid(folderPath.size());
    if (relative.startsWith(u'/') || relative.startsWith(u'\\')) {
        relative.remove(0, 1);
    }
    return relative;
}

QCoro::Task<> FileGrepSearch::yieldWhenDue()
{
    if (m_sinceYield.elapsed() >= m_slice.count()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        m_sinceYield.restart();
    }
}

QCoro::Task<> FileGrepSearch::searchFile(QString path, QString display)
{
    co_await scanFile(path, display);
}

QCoro::Task<> FileGrepSearch::scanFile(QString path, QString display)
{
    if (m_glob && !m_glob->match(FileTextRules::getBaseName(path)).hasMatch()) {
        co_return;
    }
    if (!FileTextRules::isTextFile(path)) {
        co_return;
    }
    QString text;
    try {
        text = FileIo::readUtf8Strict(path, ByteOrderMark::keep);
    } catch (const Exception &) {
        // Unreadable and non-UTF-8 files are passed over without a word.
        co_return;
    }

    qsizetype start = 0;
    qint64 lineNumber = 0;
    // A final line feed ends the last line; it does not begin another.
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            end = text.size();
        }
        const QStringView line = QStringView(text).mid(start, end - start);
        start = end + 1;
        ++lineNumber;

        if (m_matches.size() >= m_maxResults) {
            m_capped = true;
            co_return;
        }
        const QRegularExpressionMatch match = m_pattern.match(line);
        if (!match.isValid()) {
            throw Exception(u"the regular expression engine gave up on line %1 of '%2' (too much "
                            u"backtracking)"_s.arg(QString::number(lineNumber), display));
        }
        if (match.hasMatch()) {
            QString found = display + u':' + QString::number(lineNumber) + u": "_s;
            found += line;
            m_matches.append(found);
        }
        if (lineNumber % kLinesPerClockCheck == 0) {
            co_await yieldWhenDue();
        }
    }
}

QCoro::Task<> FileGrepSearch::searchFolder(QString folder)
{
    struct Frame
    {
        QString path;
        std::vector<platform::DirectoryEntry> entries;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({folder, platform::FileSystem::listDirectory(folder)});
    while (!stack.empty() && !m_capped) {
        Frame &frame = stack.back();
        if (frame.next >= frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const platform::DirectoryEntry &entry = frame.entries[frame.next++];
        const QString path = platform::PathStyle::joinChild(frame.path, entry.name);
        if (entry.kind == platform::DirectoryEntryKind::directory) {
            // Depth first: the sub-folder's entries come before the rest of this folder's.
            std::vector<platform::DirectoryEntry> entries =
                platform::FileSystem::listDirectory(path);
            stack.push_back({path, std::move(entries)});
        } else if (entry.kind == platform::DirectoryEntryKind::file) {
            co_await scanFile(path, relativeDisplayPath(path, folder));
        }
        // Links are not followed, and devices, pipes and sockets are never read.
        co_await yieldWhenDue();
    }
}

} // namespace tovrin
