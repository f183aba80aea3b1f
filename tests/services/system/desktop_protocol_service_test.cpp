/*
 * Checks that DesktopProtocolService makes the program the handler of tovrinai addresses.
 * ensureRegistered asks a resolver for the program's path, by default that of the running program,
 * then writes a desktop entry and a line in mimeapps.list that names this entry as the handler.
 * The tests read both files back from the fixture's data and configuration folders.
 */
#include "services/system/desktop_protocol_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/running_program.h"
#include "test_environment.h"

#include <QFile>

using namespace Qt::StringLiterals;
using tovrin::DesktopProtocolService;
using tovrin::FileIo;
using tovrin::platform::UrlSchemeRegistrar;

namespace {

class DesktopProtocolServiceTest : public tovrin::test::TestEnvironment
{
protected:
    QString entryPath() const
    {
        return dataHome() + u"/applications/tovrinai-url-handler.desktop"_s;
    }
    QString mimeAppsPath() const { return configHome() + u"/mimeapps.list"_s; }
};

CORO_TEST_F(DesktopProtocolServiceTest, RegistersAgainAfterTheRegistrationWasDeleted)
{
    const QString program = tempRoot() + u"/Program Files & Tools/tovrinaistudio"_s;
    DesktopProtocolService service(UrlSchemeRegistrar::create(), [program] { return program; });

    // Both files are deleted at the end of a run, so the second run passes only if the same
    // service object writes them again and does not rely on its earlier success.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        co_await service.ensureRegistered();
        const QString entry = FileIo::readUtf8Strict(entryPath());
        // The quotes keep a path with spaces and "&" together as one word, and %u is where the
        // desktop puts the address. The leading line break ties the match to the start of a line.
        EXPECT_TRUE(entry.contains(u"\nExec=\""_s + program + u"\" %u\n"_s)) << entry.toStdString();
        EXPECT_TRUE(entry.contains(u"\nMimeType=x-scheme-handler/tovrinai;\n"_s));
        EXPECT_TRUE(FileIo::readUtf8Strict(mimeAppsPath())
                        .contains(u"x-scheme-handler/tovrinai=tovrinai-url-handler.desktop\n"_s));
        QFile::remove(entryPath());
        QFile::remove(mimeAppsPath());
    }
}

CORO_TEST_F(DesktopProtocolServiceTest, RegistersTheRunningProgramByDefault)
{
    DesktopProtocolService service;
    co_await service.ensureRegistered();
    const QString program = tovrin::platform::RunningProgram::executablePath();
    // This is the name of the test binary itself, so renaming that target means changing this
    // line.
    EXPECT_TRUE(program.endsWith(u"/core_tests"_s)) << program.toStdString();
    EXPECT_TRUE(FileIo::readUtf8Strict(entryPath()).contains(u"Exec=\""_s + program + u"\" %u"_s));
}

CORO_TEST_F(DesktopProtocolServiceTest, ProgramPathFailurePropagatesAndWritesNothing)
{
    // The resolver fails with code 2, and the exception must arrive with its type and code
    // unchanged.
    DesktopProtocolService service(UrlSchemeRegistrar::create(), []() -> QString {
        throw tovrin::PlatformException(u"readlink /proc/self/exe failed"_s, 2);
    });
    const std::optional<tovrin::PlatformException> error =
        co_await tovrin::test::throwsA<tovrin::PlatformException>(service.ensureRegistered());
    CO_ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 2);
    // The path has to be known before the entry is written, so a failed lookup leaves no entry
    // behind.
    EXPECT_FALSE(FileIo::exists(entryPath()));
}

} // namespace
