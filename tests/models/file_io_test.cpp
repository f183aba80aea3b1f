/*
 * Exercises file reading, atomic writing, copying, JSON line logs and folder handling against real
 * files under the fixture's temporary root. The tests set up a state on disk, call FileIo, and
 * then look at the bytes, permissions or folder entries that result. Failure cases matter as much
 * as success: after a refused write, copy or append, the earlier content must still be there with
 * no leftovers. Some tests rest on Linux behaviour, such as the files under /proc and the process
 * limit on file size.
 */
#include "models/file_io.h"

#include "models/exceptions.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Gives tests paths below the temporary root and a way to read files that does not go through
// FileIo, so a fault in its reading cannot mask one in its writing.
class FileIoTest : public test::TestEnvironment
{
protected:
    QString path(const QString &name) const { return tempRoot() + u'/' + name; }

    static QByteArray raw(const QString &file)
    {
        QFile f(file);
        // The marker text makes a file that cannot be opened differ from an empty one in a
        // comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(FileIoTest, AtomicWritesCreateFoldersAndReplaceWholeFiles)
{
    const QString file = path(u"a/b/doc.json"_s);
    // The last argument asks for a final line feed, which is why "first" is stored as "first\n".
    // The second write leaves it out and adds none. Neither folder a nor b is made by the test, so
    // the write has to create both.
    FileIo::writeTextAtomic(file, u"first"_s, true);
    EXPECT_EQ(raw(file), "first\n");
    FileIo::writeTextAtomic(file, u"second ü"_s);
    EXPECT_EQ(raw(file), "second \xc3\xbc");
    EXPECT_EQ(FileIo::readUtf8Strict(file), u"second ü"_s);
    // No temporary files are left beside the document.
    EXPECT_EQ(FileIo::listEntries(path(u"a/b"_s)), QStringList{u"doc.json"_s});
}

TEST_F(FileIoTest, FailedWriteLeavesTheOldFile)
{
    const QString file = path(u"doc.txt"_s);
    FileIo::writeTextAtomic(file, u"keep me"_s);
    // A parent path that runs through a file cannot be written, and nothing changes.
    EXPECT_THROW(FileIo::writeTextAtomic(file + u"/child.txt"_s, u"x"_s), FileSystemException);
    EXPECT_EQ(raw(file), "keep me");
    // A folder where the file should be.
    QDir().mkpath(path(u"folder.json"_s));
    EXPECT_THROW(FileIo::writeTextAtomic(path(u"folder.json"_s), u"x"_s), FileSystemException);
    EXPECT_TRUE(FileIo::isDirectory(path(u"folder.json"_s)));
}

TEST_F(FileIoTest, WritesWithoutParentsWriteThroughLinksAndKeepPermissions)
{
    const QString missingFolder = path(u"none/doc.txt"_s);
    // With createParents off, a missing folder is an error, and the refused write must not leave
    // the folder behind either.
    EXPECT_THROW(FileIo::writeBytesAtomic(missingFolder, "x", {.createParents = false}),
                 FileSystemException);
    EXPECT_FALSE(FileIo::exists(path(u"none"_s)));

    const QString target = path(u"target.txt"_s);
    const QString link = path(u"link.txt"_s);
    FileIo::writeBytesAtomic(target, "old");
    // Owner read and write plus group read make mode 0640, which the check at the end expects to
    // survive the write.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    ASSERT_TRUE(QFile::link(target, link));
    // Writing to the link has to change the file it points to. Renaming a new file over the link's
    // own path would turn the link into a plain file and leave the target at "old".
    FileIo::writeBytesAtomic(link, "new", {.createParents = false, .directWriteFallback = true});
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(raw(target), "new");
    EXPECT_EQ(test::modeOf(target), mode_t(0640));
}

TEST_F(FileIoTest, CopyReplacesTheDestinationWholeOrNotAtAll)
{
    const QString source = path(u"script.sh"_s);
    FileIo::writeBytesAtomic(source, "#!/bin/sh\n");
    QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A new destination takes the source's permissions; an existing one keeps its own.
    const QString fresh = path(u"copy.sh"_s);
    FileIo::copyFileReplacing(source, fresh);
    EXPECT_EQ(raw(fresh), "#!/bin/sh\n");
    EXPECT_EQ(test::modeOf(fresh), mode_t(0700));
    const QString existing = path(u"existing.sh"_s);
    // This text is longer than the script, so a copy that wrote over it without cutting the file
    // would leave a visible tail.
    FileIo::writeBytesAtomic(existing, "older and longer");
    QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner);
    FileIo::copyFileReplacing(source, existing);
    EXPECT_EQ(raw(existing), "#!/bin/sh\n");
    EXPECT_EQ(test::modeOf(existing), mode_t(0600));

    // A folder at the destination stays as it was, with no temporary file left beside it.
    FileIo::ensureDirectory(path(u"box/folder.sh"_s));
    EXPECT_THROW(FileIo::copyFileReplacing(source, path(u"box/folder.sh"_s)), FileSystemException);
    EXPECT_EQ(FileIo::listEntries(path(u"box"_s)), QStringList{u"folder.sh"_s});
    EXPECT_TRUE(FileIo::listEntries(path(u"box/folder.sh"_s)).isEmpty());
    // Copying does not create a missing parent folder, unlike writeTextAtomic with its defaults.
    EXPECT_THROW(FileIo::copyFileReplacing(source, path(u"missing/copy.sh"_s)),
                 FileSystemException);
}

TEST_F(FileIoTest, WriteIfChangedSkipsIdenticalBytes)
{
    const QString file = path(u"same.txt"_s);
    // The result tells whether the file was written: true for a new file, false when the bytes
    // already match. The third call adds a line feed, so "v1\n" differs from the stored "v1" and
    // is written.
    EXPECT_TRUE(FileIo::writeTextIfChanged(file, u"v1"_s));
    EXPECT_FALSE(FileIo::writeTextIfChanged(file, u"v1"_s));
    EXPECT_TRUE(FileIo::writeTextIfChanged(file, u"v1"_s, true));
    EXPECT_EQ(raw(file), "v1\n");
}

TEST_F(FileIoTest, StrictUtf8RefusesBrokenBytes)
{
    const QString file = path(u"broken.txt"_s);
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The strict reader throws instead of
    // putting replacement characters in their place.
    FileIo::writeBytesAtomic(file, QByteArray("ok \xff\xfe"));
    EXPECT_THROW(FileIo::readUtf8Strict(file), FormatException);
    // These three bytes are the byte order mark U+FEFF in UTF-8. It is dropped by default and
    // returned as the first character only when the caller asks to keep it.
    FileIo::writeBytesAtomic(file, QByteArray("\xef\xbb\xbfwith bom"));
    EXPECT_EQ(FileIo::readUtf8Strict(file), u"with bom"_s);
    EXPECT_EQ(FileIo::readUtf8Strict(file, ByteOrderMark::keep), u"\uFEFFwith bom"_s);
    EXPECT_THROW(FileIo::readUtf8Strict(path(u"missing.txt"_s)), FileSystemException);
    FileIo::ensureDirectory(path(u"folder.txt"_s));
    EXPECT_THROW(FileIo::readBytes(path(u"folder.txt"_s)), FileSystemException);
    // Here a missing file is an ordinary result without a value, whereas readUtf8Strict throws for
    // it.
    EXPECT_FALSE(FileIo::readUtf8IfExists(path(u"missing.txt"_s)).has_value());
}

TEST_F(FileIoTest, ReadBytesTakesWholeFilesOfEverySize)
{
    // Covers the empty file, a single byte, both 16383 and 16384, and a size several times larger.
    for (const qsizetype size :
         {qsizetype(0), qsizetype(1), qsizetype(16383), qsizetype(16384), qsizetype(100000)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            // The alphabet repeats every 26 bytes, and 16384 leaves a remainder of 4 when divided
            // by 26. A lost or doubled block of that size would therefore shift the letters after
            // it and fail the comparison.
            bytes[i] = char('a' + i % 26);
        }
        const QString file = path(u"sized-%1.txt"_s.arg(size));
        FileIo::writeBytesAtomic(file, bytes);
        EXPECT_EQ(FileIo::readBytes(file), bytes) << size;
    }
    // A file whose size the system does not tell is read to its end, past the page that one
    // read of it gives.
    EXPECT_TRUE(FileIo::readBytes(u"/proc/self/status"_s).contains("Name:"));
    const QByteArray maps = FileIo::readBytes(u"/proc/self/maps"_s);
    EXPECT_GT(maps.size(), 4096);
    // The stack entry stands near the end of the listing, so finding it together with the final
    // line feed shows that the read was not cut short.
    EXPECT_TRUE(maps.contains("[stack]"));
    EXPECT_TRUE(maps.endsWith('\n'));

    // Returns the error text, or an empty string if nothing was thrown. The contains() checks then
    // fail by themselves when a read unexpectedly succeeds.
    const auto messageOf = [](const QString &file) {
        try {
            FileIo::readBytes(file);
        } catch (const FileSystemException &error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    };
    FileIo::ensureDirectory(path(u"folder"_s));
    EXPECT_TRUE(messageOf(path(u"missing.txt"_s))
                    .contains(u"Cannot open file (No such file or directory)"_s));
    EXPECT_TRUE(
        messageOf(path(u"folder"_s)).contains(u"Cannot open file (file to open is a directory)"_s));
}

TEST_F(FileIoTest, JsonLinesAppendAndSkipBrokenLines)
{
    const QString file = path(u"logs/events.jsonl"_s);
    // A log that does not exist yet reads as one without records, not as an error.
    EXPECT_TRUE(FileIo::readJsonLines(file).empty());
    // The line feed inside the text is written as the escape \n, so the record stays on one
    // physical line, as the check of the raw bytes at the end confirms.
    FileIo::appendJsonLine(file, Json{{"n", 1}, {"text", "a\nb"}});
    FileIo::appendLine(file, u""_s);
    FileIo::appendLine(file, u"   "_s);
    FileIo::appendLine(file, u"{not json"_s);
    // Valid JSON that is not an object is skipped just like blank and broken lines. Of the eight
    // lines written here, only the three objects come back.
    FileIo::appendLine(file, u"[1,2]"_s);
    FileIo::appendLine(file, u"\"just text\""_s);
    FileIo::appendJsonLine(file, Json{{"n", 2}});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"n\":3}"); // a last line without its line feed still counts
    f.close();

    const std::vector<Json> records = FileIo::readJsonLines(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["text"], "a\nb");
    EXPECT_EQ(records[1]["n"], 2);
    EXPECT_EQ(records[2]["n"], 3);
    EXPECT_TRUE(raw(file).startsWith("{\"n\":1,\"text\":\"a\\nb\"}\n"));
}

TEST_F(FileIoTest, JsonLinesSplitAtALoneCarriageReturnOnlyWhenAsked)
{
    const QString file = path(u"mixed.jsonl"_s);
    // Asked for any line end, the reader counts \r\n as one end, also splits at the lone \r, and
    // passes over the empty line, which gives 1, 2, 3 and 4. With line feeds only, 1 and 4 remain;
    // the \r left after the first object is white space to JSON.
    FileIo::writeBytesAtomic(file, "{\"n\":1}\r\n{\"n\":2}\r{\"n\":3}\n\r\n{\"n\":4}");

    const std::vector<Json> any = FileIo::readJsonLines(file, FileIo::LineEnds::anyLineEnd);
    ASSERT_EQ(any.size(), 4u);
    for (std::size_t i = 0; i < any.size(); ++i) {
        EXPECT_EQ(any[i]["n"], i + 1);
    }
    // Split at line feeds only, the second physical line holds two objects and is skipped.
    const std::vector<Json> lineFeed = FileIo::readJsonLines(file);
    ASSERT_EQ(lineFeed.size(), 2u);
    EXPECT_EQ(lineFeed[0]["n"], 1);
    EXPECT_EQ(lineFeed[1]["n"], 4);
}

// Caps the size of files this process writes, as a full disk would: a write past the cap stops
// part way and fails (the signal the system raises for it is ignored while the cap holds).
class FileSizeCap
{
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal is ignored before the limit drops, because its default action would end the
        // test process at the first write past the cap.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap()
    {
        // The limit goes back first, so the signal's old handling never applies while the cap is
        // still in force.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

TEST_F(FileIoTest, FailedAppendLeavesNoFragmentBehind)
{
    const QString file = path(u"events.jsonl"_s);
    FileIo::appendJsonLine(file, Json{{"n", 1}});
    const QByteArray before = raw(file);
    {
        // The file holds 8 bytes, so the cap is 18. The record of more than 200 bytes can begin
        // but not finish. The block ends the cap before the file is compared and appended to
        // again.
        const FileSizeCap fullDisk(before.size() + 10);
        EXPECT_THROW(FileIo::appendJsonLine(file, Json{{"text", std::string(200, 'x')}}),
                     FileSystemException);
    }
    // The bytes that did fit must be removed again, or they would stand in front of the next
    // record.
    EXPECT_EQ(raw(file), before);

    FileIo::appendJsonLine(file, Json{{"n", 2}});
    const std::vector<Json> records = FileIo::readJsonLines(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["n"], 1);
    EXPECT_EQ(records[1]["n"], 2);
}

TEST_F(FileIoTest, AppendAfterACrashFragmentStartsANewLine)
{
    const QString file = path(u"events.jsonl"_s);
    // The file ends in half a record without a line feed. The append has to start a new line
    // first, or its record would join the fragment and both would be unreadable. The fragment
    // stays in the file as a line of its own and is skipped on reading.
    FileIo::writeBytesAtomic(file, "{\"n\":1}\n{\"n\":");
    FileIo::appendJsonLine(file, Json{{"n", 2}});
    EXPECT_EQ(raw(file), "{\"n\":1}\n{\"n\":\n{\"n\":2}\n");
    const std::vector<Json> records = FileIo::readJsonLines(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["n"], 2);
}

TEST_F(FileIoTest, EnsureDirectoryAndListing)
{
    FileIo::ensureDirectory(path(u"x/y/z"_s));
    // Asking again for a folder that exists succeeds, while a file at that path, as tested below,
    // is an error.
    FileIo::ensureDirectory(path(u"x/y/z"_s));
    EXPECT_TRUE(FileIo::isDirectory(path(u"x/y/z"_s)));
    FileIo::writeTextAtomic(path(u"x/file"_s), u""_s);
    EXPECT_THROW(FileIo::ensureDirectory(path(u"x/file"_s)), FileSystemException);
    // The listing covers one level, files and folders alike, by bare name, so z inside y does not
    // appear. A missing folder lists as empty.
    EXPECT_EQ(FileIo::listEntries(path(u"x"_s)), (QStringList{u"file"_s, u"y"_s}));
    EXPECT_TRUE(FileIo::listEntries(path(u"nowhere"_s)).isEmpty());
}

TEST_F(FileIoTest, RemoveFile)
{
    FileIo::writeTextAtomic(path(u"gone.txt"_s), u"x"_s);
    FileIo::removeFile(path(u"gone.txt"_s));
    EXPECT_FALSE(FileIo::exists(path(u"gone.txt"_s)));
    // Removing a file that is already gone is no error. A folder is refused, though, and stays in
    // place.
    FileIo::removeFile(path(u"gone.txt"_s));

    FileIo::ensureDirectory(path(u"folder"_s));
    EXPECT_THROW(FileIo::removeFile(path(u"folder"_s)), FileSystemException);
    EXPECT_TRUE(FileIo::isDirectory(path(u"folder"_s)));
}

} // namespace
