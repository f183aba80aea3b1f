/*
 * Moves files and folders to the trash below XDG_DATA_HOME and checks both the result and what is
 * left behind. moveError() turns a failed move into its message, so success reads as an empty
 * string. The tests set the variable before each move, then look at the source, the trash's files
 * and info folders, and the working folder, which has to stay empty.
 */
#include "platform/trash.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

class TrashTest : public test::TestEnvironment
{
protected:
    QString path(const QString &name) const { return tempRoot() + u'/' + name; }
    QString workingFolder() const { return path(u"cwd"_s); }

    // The error message of moving path to the trash, empty when it worked.
    static QString moveError(const QString &source)
    {
        try {
            platform::Trash::create()->moveToTrash(source);
        } catch (const FileSystemException &error) {
            // The error names the path that was asked for, not one inside the trash. An exception
            // of another type is not caught here and fails the test.
            EXPECT_EQ(error.path(), source);
            EXPECT_FALSE(error.osMessage().isEmpty()) << "the reason is carried";
            return error.message();
        }
        return {};
    }
};

TEST_F(TrashTest, MovesFilesAndFoldersIntoTheUserTrashEvenWhenTheDataFolderIsMissing)
{
    // The data folder does not exist yet: the case in which Qt alone trashes into the working
    // folder.
    const QString dataFolder = path(u"fresh/share"_s);
    setEnv("XDG_DATA_HOME", dataFolder);
    const QString file = path(u"work/report.md"_s);
    const QString folder = path(u"work/run1"_s);
    // Nothing else makes the work folders, so this relies on writeTextAtomic creating missing
    // parents.
    FileIo::writeTextAtomic(file, u"report"_s);
    FileIo::writeTextAtomic(folder + u"/out.txt"_s, u"out"_s);

    EXPECT_EQ(moveError(file), QString());
    EXPECT_EQ(moveError(folder), QString());

    const QString trash = dataFolder + u"/Trash"_s;
    EXPECT_FALSE(FileIo::exists(file));
    EXPECT_FALSE(FileIo::exists(folder));
    EXPECT_EQ(FileIo::readUtf8Strict(trash + u"/files/report.md"_s), u"report"_s);
    EXPECT_EQ(FileIo::readUtf8Strict(trash + u"/files/run1/out.txt"_s), u"out"_s);
    const QString info = FileIo::readUtf8Strict(trash + u"/info/report.md.trashinfo"_s);
    EXPECT_TRUE(info.contains(u"Path="_s + file)) << info.toStdString();
    EXPECT_TRUE(FileIo::isFile(trash + u"/info/run1.trashinfo"_s));
    for (const QString &created : {dataFolder, trash, trash + u"/files"_s, trash + u"/info"_s}) {
        // Qt's permission flags use one hex digit per class, so 0x0077 covers group and others. A
        // folder with mode 0755 would leave 0x0055 here and fail.
        EXPECT_EQ(QFileInfo(created).permissions() & 0x0077, 0) << created.toStdString();
    }
    EXPECT_EQ(FileIo::listEntries(workingFolder()), QStringList());
}

TEST_F(TrashTest, LongNamesThatFitMoveToo)
{
    setEnv("XDG_DATA_HOME", dataHome());
    // 240 bytes leave room for the info file of a second entry of the same name.
    const QString name = QString(238, u'n') + u"ü"_s;
    // The second round meets a taken name in the trash and must get a different one, hence two
    // entries at the end.
    for (int round = 0; round < 2; ++round) {
        FileIo::writeTextAtomic(path(u"work/"_s + name), u"x"_s);
        EXPECT_EQ(moveError(path(u"work/"_s + name)), QString());
    }
    EXPECT_EQ(FileIo::listEntries(dataHome() + u"/Trash/files"_s).size(), 2);
}

TEST_F(TrashTest, FailuresLeaveTheEntryInPlaceAndNothingInTheWorkingFolder)
{
    const QString file = path(u"work/keep.md"_s);
    FileIo::writeTextAtomic(file, u"keep"_s);
    FileIo::writeTextAtomic(path(u"blocker"_s), u"a file, not a folder"_s);
    struct Case
    {
        const char *name;
        QString dataFolder;
        QString source;
    };
    // The last two names are just over the 240 bytes that still fit: 241 letters are 241 bytes,
    // while 121 "ü" are 242 bytes in only 121 characters. Counting characters would let the second
    // one through.
    const Case cases[] = {
        {"data folder runs through a file", path(u"blocker/share"_s), file},
        {"trash folder is a file", path(u"blocker2"_s), file},
        {"missing source", dataHome(), path(u"work/missing.md"_s)},
        // A name this long would keep Qt searching for a free trash name for ever.
        {"name too long for the trash", dataHome(), path(u"work/"_s + QString(241, u'n'))},
        {"name too long in bytes", dataHome(), path(u"work/"_s + QString(121, u'ü'))},
    };
    // Both long names must exist, or their cases would fail as missing sources instead.
    FileIo::writeTextAtomic(path(u"work/"_s + QString(241, u'n')), u"long"_s);
    FileIo::writeTextAtomic(path(u"work/"_s + QString(121, u'ü')), u"long"_s);
    // This makes blocker2 a folder that holds a file named Trash, so the data folder is usable but
    // its trash is not.
    FileIo::writeTextAtomic(path(u"blocker2/Trash"_s), u"x"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("XDG_DATA_HOME", c.dataFolder);
        EXPECT_EQ(moveError(c.source), u"Failed to move path to recycle bin."_s);
        EXPECT_EQ(FileIo::readUtf8Strict(file), u"keep"_s);
        // keep.md and the two long names; a failed move neither removes nor adds an entry.
        EXPECT_EQ(FileIo::listEntries(path(u"work"_s)).size(), 3);
        EXPECT_EQ(FileIo::listEntries(workingFolder()), QStringList());
    }
}

} // namespace
