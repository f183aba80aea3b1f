#include "models/file_io.h"

#include "models/clock.h"
#include "models/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw FileSystemException(reason.isEmpty() ? what : what + u" ("_s + reason + u')', path);
}

void ensureParent(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    FileIo::ensureDirectory(parent);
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(u"Cannot open file"_s, path, file.errorString());
    }
    if (QFileInfo(path).isDir()) {
        fail(u"Cannot read file"_s, path, u"Is a directory"_s);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(u"Cannot read file"_s, path, file.errorString());
    }
    return bytes;
}

QString FileIo::decodeUtf8Strict(const QByteArray &bytes, const QString &path)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatException(path.isEmpty() ? u"Invalid UTF-8 data"_s
                                             : u"Invalid UTF-8 data in "_s + path);
    }
    // A leading byte-order mark is not part of the text.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}

QString FileIo::readUtf8Strict(const QString &path)
{
    return decodeUtf8Strict(readBytes(path), path);
}

std::optional<QString> FileIo::readUtf8IfExists(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return readUtf8Strict(path);
}

void FileIo::writeBytesAtomic(const QString &path, const QByteArray &bytes)
{
    ensureParent(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(u"Cannot open file for writing"_s, path, file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(u"Cannot write file"_s, path, reason);
    }
    if (!file.commit()) {
        fail(u"Cannot write file"_s, path, file.errorString());
    }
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

void FileIo::appendLine(const QString &path, const QString &line)
{
    ensureParent(path);
    QFile file(path);
    // Unbuffered, so a failed write shows here and not at a later flush.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        fail(u"Cannot open file for appending"_s, path, file.errorString());
    }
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
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        // Cut the part that made it to disk, so the next record starts on a clean line.
        file.resize(before);
        fail(u"Cannot append to file"_s, path, error);
    }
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
