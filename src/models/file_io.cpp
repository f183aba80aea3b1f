#include "models/file_io.h"

#include "models/clock.h"
#include "models/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw FileSystemException(reason.isEmpty() ? what : what + u" ("_s + reason + u')', path);
}

void openForSaving(QSaveFile &file, const QString &path)
{
    if (!file.open(QIODevice::WriteOnly)) {
        fail(u"Cannot open file for writing"_s, path, file.errorString());
    }
}

// Writes into a save file; a failed write drops the temporary file and throws.
void writeOrCancel(QSaveFile &file, const QByteArray &bytes, const QString &path)
{
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(u"Cannot write file"_s, path, reason);
    }
}

void commitSaved(QSaveFile &file, const QString &path)
{
    if (!file.commit()) {
        fail(u"Cannot write file"_s, path, file.errorString());
    }
}

void ensureParent(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    FileIo::ensureDirectory(parent);
}

// Opens the file for appending (access: write, or read and write), creating it and its folders.
// Unbuffered, so a failed write shows at the write and not at a later flush.
void openForAppending(QFile &file, const QString &path, QIODevice::OpenMode access)
{
    ensureParent(path);
    if (!file.open(access | QIODevice::Append | QIODevice::Unbuffered)) {
        fail(u"Cannot open file for appending"_s, path, file.errorString());
    }
}

// Appends the bytes; when the write fails, the part that made it to disk is cut off again, so
// the file is as it was.
void appendOrCutBack(QFile &file, qint64 before, const QByteArray &bytes, const QString &path)
{
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.resize(before);
        fail(u"Cannot append to file"_s, path, error);
    }
}

} // namespace

bool FileIo::exists(const QString &path)
{
    return QFileInfo::exists(path);
}

bool FileIo::isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool FileIo::isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

QByteArray FileIo::readBytes(const QString &path)
{
#ifdef Q_OS_UNIX
    // Plain system calls: four for a small file where QFile makes seven, which counts when the
    // agent store reads several small files for each of a thousand agents.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(u"Cannot open file"_s, path, qt_error_string(errno));
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        fail(u"Cannot open file"_s, path, qt_error_string(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        fail(u"Cannot open file"_s, path, u"file to open is a directory"_s);
    }
    // One byte more than the size is asked for, so a regular file read whole ends with a short
    // read; a file that grew meanwhile, and anything whose size the system does not tell (pipes,
    // /proc, whose files claim to be regular and empty and give a page per read), is read until
    // the end.
    QByteArray bytes;
    qsizetype used = 0;
    qsizetype capacity = qsizetype(status.st_size) + 1;
    for (;;) {
        bytes.resize(capacity);
        const ssize_t count = ::read(fd, bytes.data() + used, std::size_t(capacity - used));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(u"Cannot read file"_s, path, qt_error_string(errno));
        }
        used += count;
        const bool wholeRegularFile = S_ISREG(status.st_mode) && status.st_size > 0
                                      && used < capacity && used >= qsizetype(status.st_size);
        if (count == 0 || wholeRegularFile) {
            break;
        }
        if (used == capacity) {
            capacity = std::max<qsizetype>(capacity * 2, 16384);
        }
    }
    bytes.truncate(used);
    return bytes;
#else
    QFile file(path);
    // Opening refuses a folder ("file to open is a directory").
    if (!file.open(QIODevice::ReadOnly)) {
        fail(u"Cannot open file"_s, path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(u"Cannot read file"_s, path, file.errorString());
    }
    return bytes;
#endif
}

QString FileIo::decodeUtf8Strict(const QByteArray &bytes, const QString &path, ByteOrderMark mark)
{
    // The decoder drops a leading byte-order mark unless told to keep it as a character.
    const QStringDecoder::Flags flags =
        mark == ByteOrderMark::keep
            ? QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom
            : QStringDecoder::Flag::Stateless;
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatException(path.isEmpty() ? u"Invalid UTF-8 data"_s
                                             : u"Invalid UTF-8 data in "_s + path);
    }
    // A leading byte-order mark is not part of the text.
    if (mark == ByteOrderMark::drop && text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}

QString FileIo::readUtf8Strict(const QString &path, ByteOrderMark mark)
{
    return decodeUtf8Strict(readBytes(path), path, mark);
}

std::optional<QString> FileIo::readUtf8IfExists(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return readUtf8Strict(path);
}

void FileIo::writeBytesAtomic(const QString &path, const QByteArray &bytes,
                              FileWriteOptions options)
{
    if (options.createParents) {
        ensureParent(path);
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(options.directWriteFallback);
    openForSaving(file, path);
    writeOrCancel(file, bytes, path);
    commitSaved(file, path);
}

QString FileIo::keepCorruptCopy(const QString &path, const QByteArray &bytes)
{
    const QString base = path + u".corrupt-"_s + QString::number(Clock::nowMicros() / 1000);
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    QString copyPath = base;
    for (int n = 1;; ++n) {
        QFile copy(copyPath);
        // A new file only, given the original's permissions before any byte is in it.
        if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (permissions != QFileDevice::Permissions() && !copy.setPermissions(permissions)) {
                const QString reason = copy.errorString();
                copy.remove();
                fail(u"Cannot set permissions"_s, copyPath, reason);
            }
            if (copy.write(bytes) != bytes.size() || !copy.flush()) {
                const QString reason = copy.errorString();
                copy.remove();
                fail(u"Cannot write file"_s, copyPath, reason);
            }
            return copyPath;
        }
        if (!QFileInfo::exists(copyPath) || n > 1000) {
            fail(u"Cannot open file for writing"_s, copyPath, copy.errorString());
        }
        copyPath = base + u'-' + QString::number(n);
    }
}

void FileIo::writeTextAtomic(const QString &path, const QString &text, bool finalNewline)
{
    QByteArray bytes = text.toUtf8();
    if (finalNewline) {
        bytes.append('\n');
    }
    writeBytesAtomic(path, bytes);
}

bool FileIo::writeBytesIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile existing(path);
    if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly)
        && existing.readAll() == bytes) {
        return false;
    }
    existing.close();
    writeBytesAtomic(path, bytes);
    return true;
}

bool FileIo::writeTextIfChanged(const QString &path, const QString &text, bool finalNewline)
{
    QByteArray bytes = text.toUtf8();
    if (finalNewline) {
        bytes.append('\n');
    }
    return writeBytesIfChanged(path, bytes);
}

void FileIo::appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    openForAppending(file, path, QIODevice::WriteOnly);
    appendOrCutBack(file, file.size(), bytes, path);
}

void FileIo::appendLine(const QString &path, const QString &line)
{
    QFile file(path);
    // Read access too, to look at the last byte.
    openForAppending(file, path, QIODevice::ReadWrite);
    const qint64 before = file.size();
    QByteArray bytes = line.toUtf8() + '\n';
    // A fragment left by a crash stays on a line of its own instead of swallowing this record.
    char last = '\n';
    if (before > 0 && (!file.seek(before - 1) || !file.getChar(&last))) {
        fail(u"Cannot read file for appending"_s, path, file.errorString());
    }
    if (last != '\n') {
        bytes.prepend('\n');
    }
    appendOrCutBack(file, before, bytes, path);
}

void FileIo::appendJsonLine(const QString &path, const Json &record)
{
    appendLine(path, dumpCompact(record));
}

std::optional<Json> FileIo::readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    std::optional<Json> value = tryParseJson(bytes);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

std::vector<Json> FileIo::readJsonLines(const QString &path, LineEnds lineEnds)
{
    std::vector<Json> records;
    if (!QFileInfo::exists(path)) {
        return records;
    }
    const QByteArray bytes = readBytes(path);
    const auto lineEnd = [&bytes, lineEnds](qsizetype from) {
        if (lineEnds == LineEnds::lineFeed) {
            const qsizetype end = bytes.indexOf('\n', from);
            return end < 0 ? bytes.size() : end;
        }
        for (qsizetype i = from; i < bytes.size(); ++i) {
            if (bytes.at(i) == '\n' || bytes.at(i) == '\r') {
                return i;
            }
        }
        return bytes.size();
    };
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = lineEnd(start);
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty()) {
            continue;
        }
        Json value = Json::parse(line.begin(), line.end(), nullptr, false);
        if (!value.is_discarded() && value.is_object()) {
            records.push_back(std::move(value));
        }
    }
    return records;
}

void FileIo::copyFileReplacing(const QString &source, const QString &destination)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        fail(u"Cannot open file"_s, source, input.errorString());
    }
    const bool existed = QFileInfo::exists(destination);
    QSaveFile output(destination);
    openForSaving(output, destination);
    // Streamed in chunks, so a large file never sits in memory whole.
    QByteArray chunk;
    for (;;) {
        chunk = input.read(1 << 20);
        if (input.error() != QFileDevice::NoError) {
            output.cancelWriting();
            fail(u"Cannot read file"_s, source, input.errorString());
        }
        if (chunk.isEmpty()) {
            break;
        }
        writeOrCancel(output, chunk, destination);
    }
    commitSaved(output, destination);
    if (!existed) {
        QFile::setPermissions(destination, input.permissions());
    }
}

void FileIo::removeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return;
    }
    if (info.isDir() && !info.isSymLink()) {
        fail(u"Cannot delete file"_s, path, u"Is a directory"_s);
    }
    QFile file(path);
    if (!file.remove()) {
        fail(u"Cannot delete file"_s, path, file.errorString());
    }
}

void FileIo::ensureDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return;
    }
    if (info.exists()) {
        fail(u"Cannot create directory"_s, path, u"A file is in the way"_s);
    }
    if (!QDir().mkpath(path)) {
        fail(u"Cannot create directory"_s, path, {});
    }
}

QStringList FileIo::listEntries(const QString &directory, QDir::Filters filters)
{
    const QDir dir(directory);
    if (!dir.exists()) {
        return {};
    }
    return dir.entryList(filters, QDir::Name);
}

QStringList FileIo::listFilesEndingWith(const QString &directory, const QString &suffix)
{
    QStringList names = listEntries(directory, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeIf(
        [&suffix](const QString &name) { return !name.endsWith(suffix, Qt::CaseInsensitive); });
    return names;
}

} // namespace tovrin
