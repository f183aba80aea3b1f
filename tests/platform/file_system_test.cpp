/*
 * Runs FileSystem on real files below the test's temporary folder. It checks that a listing gives
 * each entry's own kind, that a rename may replace a file but not a folder, and that failures
 * arrive as FileSystemException. The expected error text holds Linux's wording and number.
 */
#include "platform/file_system.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::platform;

namespace {

class FileSystemTest : public test::TestEnvironment
{
protected:
    // An empty name gives the "fs" folder itself, with a trailing slash; the listing below uses
    // that.
    QString path(const QString &name) const { return tempRoot() + u"/fs/"_s + name; }
};

TEST_F(FileSystemTest, ListsEntriesWithKindsWithoutFollowingLinks)
{
    FileIo::writeBytesAtomic(path(u"file.txt"_s), "x");
    FileIo::ensureDirectory(path(u"folder"_s));
    ASSERT_TRUE(QFile::link(path(u"folder"_s), path(u"link"_s)));
    // A folder's entries come in no fixed order, so they are sorted by name: "file.txt", "folder",
    // "link".
    std::vector<DirectoryEntry> entries = FileSystem::listDirectory(path(QString()));
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    // This must be an ASSERT, because the lines below index up to entries[2]. A size of three also
    // shows that "." and ".." are left out.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].name, u"file.txt"_s);
    EXPECT_EQ(entries[0].kind, DirectoryEntryKind::file);
    EXPECT_EQ(entries[1].kind, DirectoryEntryKind::directory);
    // The link points to a folder, so a listing that followed it would report a directory here.
    EXPECT_EQ(entries[2].kind, DirectoryEntryKind::link);

    // Qt shows such folders as empty; here they fail with the system's reason.
    try {
        FileSystem::listDirectory(path(u"file.txt"_s));
        ADD_FAILURE() << "listing a file did not throw";
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.toText(), u"FileSystemException: Cannot list directory, path = '"_s
                                      + path(u"file.txt"_s)
                                      + u"' (OS Error: Not a directory, errno = 20)"_s);
    }
    EXPECT_THROW(FileSystem::listDirectory(path(u"missing"_s)), FileSystemException);
    EXPECT_THROW(FileSystem::status(path(u"missing"_s)), FileSystemException);
}

TEST_F(FileSystemTest, RenameReplacesFilesButNotFolders)
{
    FileIo::writeBytesAtomic(path(u"a.txt"_s), "a");
    FileIo::writeBytesAtomic(path(u"b.txt"_s), "b");
    FileSystem::renameReplacing(path(u"a.txt"_s), path(u"b.txt"_s));
    EXPECT_FALSE(FileIo::exists(path(u"a.txt"_s)));
    // Both files were one byte long, so only the content, not the size below, shows that a.txt
    // took the place of b.txt.
    EXPECT_EQ(FileIo::readUtf8Strict(path(u"b.txt"_s)), u"a"_s);
    EXPECT_EQ(FileSystem::status(path(u"b.txt"_s)).sizeBytes, 1);

    FileIo::ensureDirectory(path(u"folder"_s));
    EXPECT_THROW(FileSystem::renameReplacing(path(u"b.txt"_s), path(u"folder"_s)),
                 FileSystemException);
    // The failed rename must leave both the folder and the source file where they were.
    EXPECT_TRUE(FileIo::isDirectory(path(u"folder"_s)));
    EXPECT_TRUE(FileIo::isFile(path(u"b.txt"_s)));
}

} // namespace
