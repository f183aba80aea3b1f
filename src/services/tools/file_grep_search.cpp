#include "services/tools/file_grep_search.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "services/tools/file_text_rules.h"

#include <QFile>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Lines between two looks at the clock inside one file.
constexpr qsizetype kLinesPerClockCheck = 1024;
// Bytes read and searched at a time for the required literal.
constexpr qsizetype kBytesPerBlock = 1024 * 1024;

// Characters that stand for themselves wherever they appear outside a class.
bool isPlainCharacter(QChar c)
{
    if (c.unicode() >= 128) {
        return false;
    }
    const char ascii = char(c.unicode());
    return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z')
           || (ascii >= '0' && ascii <= '9')
           || std::strchr(" -_:=/,;'\"@%&!<>~`", ascii) != nullptr;
}

// A file read block by block: plain system calls on Unix, where QFile costs a few more for each
// of many small files.
class BlockFile final
{
public:
    explicit BlockFile(const QString &path)
    {
#ifdef Q_OS_UNIX
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
#else
        m_file.setFileName(path);
        m_open = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#endif
    }
    ~BlockFile()
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0) {
            ::close(m_fd);
        }
#endif
    }
    Q_DISABLE_COPY_MOVE(BlockFile)

    bool isOpen() const
    {
#ifdef Q_OS_UNIX
        return m_fd >= 0;
#else
        return m_open;
#endif
    }
    // The count of bytes read into data, 0 at the end of the file, -1 on failure.
    qint64 read(char *data, qint64 size)
    {
#ifdef Q_OS_UNIX
        for (;;) {
            const ssize_t count = ::read(m_fd, data, std::size_t(size));
            if (count >= 0 || errno != EINTR) {
                return count;
            }
        }
#else
        return m_file.read(data, size);
#endif
    }

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    QFile m_file;
    bool m_open = false;
#endif
};

// The first occurrence of needle in [from, to) of haystack, or -1.
qsizetype findBytes(const char *haystack, qsizetype from, qsizetype to, const QByteArray &needle)
{
    if (to - from < needle.size()) {
        return -1;
    }
#if defined(__GLIBC__)
    const void *found = memmem(haystack + from, std::size_t(to - from), needle.constData(),
                               std::size_t(needle.size()));
    return found ? static_cast<const char *>(found) - haystack : -1;
#else
    const char *end = haystack + to;
    const char *found = std::search(
        haystack + from, end, std::boyer_moore_horspool_searcher(needle.cbegin(), needle.cend()));
    return found == end ? -1 : found - haystack;
#endif
}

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
    m_literal = requiredLiteral(m_pattern.pattern(), m_pattern.patternOptions()).toUtf8();
    m_sinceYield.start();
}

QString FileGrepSearch::requiredLiteral(const QString &pattern,
                                        QRegularExpression::PatternOptions options)
{
    if (options.testAnyFlags(QRegularExpression::CaseInsensitiveOption
                             | QRegularExpression::ExtendedPatternSyntaxOption)
        || pattern.contains(u'|')) {
        return {};
    }
    // A leading anchor only says where the literal is.
    const qsizetype start = pattern.startsWith(u'^') ? 1 : 0;
    qsizetype end = start;
    while (end < pattern.size() && isPlainCharacter(pattern.at(end))) {
        ++end;
    }
    if (end < pattern.size() && end > start
        && (pattern.at(end) == u'?' || pattern.at(end) == u'*' || pattern.at(end) == u'{')) {
        --end;
    }
    return pattern.mid(start, end - start);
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
    if (!m_literal.isEmpty()) {
        co_await scanCandidateLines(path, display);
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
        if (std::optional<QString> match = matchedLine(line, lineNumber, display)) {
            m_matches.append(std::move(*match));
        }
        if (lineNumber % kLinesPerClockCheck == 0) {
            co_await yieldWhenDue();
        }
    }
}

QCoro::Task<> FileGrepSearch::scanCandidateLines(QString path, QString display)
{
    // The file is read in blocks into one buffer, so a large file costs no more memory than a
    // block and each byte is searched while it is in the cache. What it gives is that of matching
    // every line of the decoded text: a file that is not UTF-8 anywhere is passed over, so its
    // matches (and any failure of the engine, and the cap) count only once it has been read to
    // the end.
    BlockFile file(path);
    if (!file.isOpen()) {
        co_return;
    }
    QStringList found;
    std::optional<Exception> failure;
    bool capped = false;
    const auto full = [&] { return m_matches.size() + found.size() >= m_maxResults; };

    // One buffer serves every file of the search.
    QByteArray &buffer = m_buffer;
    if (buffer.size() < kBytesPerBlock) {
        buffer.resize(kBytesPerBlock);
    }
    // buffer[0, kept) holds the start of a line not yet ended by a line feed.
    qsizetype kept = 0;
    qint64 lineCount = 0;
    bool atEnd = false;
    while (!atEnd) {
        if (buffer.size() - kept < kBytesPerBlock / 2) {
            // A line longer than the block: the buffer grows to hold it.
            buffer.resize(buffer.size() * 2);
        }
        const qint64 read = file.read(buffer.data() + kept, buffer.size() - kept);
        if (read < 0) {
            co_return;
        }
        atEnd = read == 0;
        const char *data = buffer.constData();
        const qsizetype filled = kept + qsizetype(read);
        // Whole lines: up to and with the last line feed; at the end of the file, everything.
        qsizetype whole = filled;
        if (!atEnd) {
            const auto last = std::find(std::make_reverse_iterator(data + filled),
                                        std::make_reverse_iterator(data + kept), '\n');
            whole = last.base() == data + kept ? 0 : qsizetype(last.base() - data);
            if (whole == 0) {
                kept = filled;
                continue;
            }
        }
        // A line feed never sits inside a UTF-8 sequence, so whole lines validate on their own.
        if (!QByteArrayView(data, whole).isValidUtf8()) {
            co_return;
        }
        qsizetype from = 0;
        qsizetype counted = 0;
        while (!failure && !capped && from < whole) {
            if (full()) {
                capped = true;
                break;
            }
            const qsizetype at = findBytes(data, from, whole, m_literal);
            if (at < 0) {
                break;
            }
            lineCount += std::count(data + counted, data + at, '\n');
            counted = at;
            // Each line is walked back over once at most: the next search starts past its end.
            qsizetype lineStart = at;
            while (lineStart > 0 && data[lineStart - 1] != '\n') {
                --lineStart;
            }
            const void *after = std::memchr(data + at, '\n', std::size_t(whole - at));
            const qsizetype lineEnd = after ? static_cast<const char *>(after) - data : whole;
            const QString line = FileIo::decodeUtf8Strict(
                QByteArray::fromRawData(data + lineStart, lineEnd - lineStart), path,
                ByteOrderMark::keep);
            try {
                if (std::optional<QString> match = matchedLine(line, lineCount + 1, display)) {
                    found.append(std::move(*match));
                }
            } catch (const Exception &error) {
                failure = error;
            }
            from = lineEnd + 1;
            co_await yieldWhenDue();
        }
        lineCount += std::count(data + counted, data + whole, '\n');
        kept = filled - whole;
        std::memmove(buffer.data(), data + whole, std::size_t(kept));
        co_await yieldWhenDue();
    }
    if (failure) {
        throw *failure;
    }
    // A line of the file met with the results already full marks them capped.
    m_capped = m_capped || capped;
    m_matches.append(found);
}

std::optional<QString> FileGrepSearch::matchedLine(QStringView line, qint64 lineNumber,
                                                   const QString &display) const
{
    const QRegularExpressionMatch match = m_pattern.match(line);
    if (!match.isValid()) {
        throw Exception(u"the regular expression engine gave up on line %1 of '%2' (too much "
                        u"backtracking)"_s.arg(QString::number(lineNumber), display));
    }
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString found = display + u':' + QString::number(lineNumber) + u": "_s;
    found += line;
    return found;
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
