/*
 * Checks the search for a program along PATH: folders are tried in order, and the first executable
 * file with exactly the given name wins. The tests lay out small folders, point PATH at them and
 * compare the result with the path returned by writeFile. When nothing fits, the answer is an
 * empty optional, not an error.
 */
#include "platform/program_path.h"

#include "test_environment.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using tovrin::platform::findProgramOnPath;

namespace {

class ProgramPathTest : public tovrin::test::TestEnvironment
{
protected:
    // The content hardly matters, since nothing here is run; only the owner's execute bit makes
    // the difference.
    static QString writeFile(const QString &folder, const QString &name, bool executable)
    {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) {
            permissions |= QFile::ExeOwner;
        }
        file.setPermissions(permissions);
        return path;
    }
};

TEST_F(ProgramPathTest, FindsTheFirstExecutableFileOfExactlyThatName)
{
    const QString first = tempFolder(u"first"_s);
    const QString second = tempFolder(u"second"_s);
    writeFile(first, u"tool"_s, false); // not executable: passed over
    QDir(first).mkdir(u"helper"_s);     // a folder: passed over
    const QString tool = writeFile(second, u"tool"_s, true);
    const QString helper = writeFile(second, u"helper"_s, true);
    const QString early = writeFile(first, u"both"_s, true);
    writeFile(second, u"both"_s, true);
    // This differs from "tool" only in case and must not be taken for it.
    writeFile(second, u"Tool"_s, true);
    // The double colon puts an empty entry between the folders. The search must go on past it, or
    // "tool" and "helper" in the second folder would be missed.
    setEnv("PATH", first + u"::"_s + second);

    EXPECT_EQ(findProgramOnPath(u"tool"_s), tool);
    EXPECT_EQ(findProgramOnPath(u"helper"_s), helper);
    // Both folders hold this one, so the result shows that the earlier folder wins.
    EXPECT_EQ(findProgramOnPath(u"both"_s), early);
    EXPECT_EQ(findProgramOnPath(u"missing"_s), std::nullopt);
    // "too" is only the beginning of "tool", so the whole name has to match.
    EXPECT_EQ(findProgramOnPath(u"too"_s), std::nullopt);
    EXPECT_EQ(findProgramOnPath(QString()), std::nullopt);
    // A path is not a program name.
    EXPECT_EQ(findProgramOnPath(u"second/tool"_s), std::nullopt);
}

TEST_F(ProgramPathTest, ResolvesRelativeFoldersAndNeverSearchesTheWorkingFolderByAccident)
{
    // The relative PATH entry below is resolved against the working folder, and the result is the
    // full path.
    const QString relative = QDir::current().filePath(u"tools"_s);
    QDir().mkpath(relative);
    const QString tool = writeFile(relative, u"tool"_s, true);
    // An executable right in the working folder is the bait: shells commonly read an empty PATH
    // entry as that folder, and such a search would find it.
    writeFile(QDir::currentPath(), u"here"_s, true);

    setEnv("PATH", u"tools"_s);
    EXPECT_EQ(findProgramOnPath(u"tool"_s), tool);

    // Empty entries (a leading, doubled or trailing ":") are skipped.
    setEnv("PATH", u":"_s + tempFolder(u"empty"_s) + u"::"_s);
    EXPECT_EQ(findProgramOnPath(u"here"_s), std::nullopt);
    // With no PATH at all the search finds nothing and doesn't fall back to the working folder.
    unsetEnv("PATH");
    EXPECT_EQ(findProgramOnPath(u"here"_s), std::nullopt);
}

} // namespace
