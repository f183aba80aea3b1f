/*
 * Checks that ExternalUrlService hands an address or a folder to xdg-open as one argument and
 * refuses bad input before starting anything. The fixture puts a recording xdg-open at the front
 * of PATH; open and revealPath start it, and the tests compare the arguments it recorded. The
 * record is written by another process, so a test goes through waitForStarts before comparing. To
 * show that a refused request started nothing, a test sends an allowed one afterwards and expects
 * it to be the sole start.
 */
#include "services/system/external_url_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "recording_program.h"
#include "test_environment.h"
#include "wait.h"

#include <QDir>

using namespace Qt::StringLiterals;
using tovrin::ArgumentError;
using tovrin::ExternalUrlService;
using tovrin::platform::ShellOpener;
using tovrin::test::RecordingProgram;

namespace {

// A recording "xdg-open" first on PATH, and the file manager's bus service never asked, so no
// real browser or file manager starts.
class ExternalUrlServiceTest : public tovrin::test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the temporary folder and the environment used below
        // belong to it.
        TestEnvironment::SetUp();
        const QString bin = tempRoot() + u"/bin"_s;
        m_opener = std::make_unique<RecordingProgram>(bin, u"xdg-open"_s);
        // The old PATH stays behind the new folder, so other programs are still found while
        // xdg-open resolves to the recorder.
        setEnv("PATH", bin + u':' + qEnvironmentVariable("PATH"));
    }

    static ExternalUrlService makeService()
    {
        return ExternalUrlService(ShellOpener::create({.askFileManagerService = false}));
    }

    // Waits for the opener to have been started count times and gives the argument lists.
    QList<QStringList> waitForStarts(qsizetype count) const
    {
        // The result of the wait is ignored: after a timeout the list is too short and the
        // caller's comparison fails, showing what did arrive. With ">=" extra starts also end the
        // wait and appear in the list.
        tovrin::test::waitUntil([&] { return m_opener->starts().size() >= count; });
        QList<QStringList> arguments;
        for (const RecordingProgram::Start &start : m_opener->starts()) {
            arguments.append(start.arguments);
        }
        return arguments;
    }

    // Held by pointer so that a test can put a recorder with other behaviour in its place.
    std::unique_ptr<RecordingProgram> m_opener;
};

CORO_TEST_F(ExternalUrlServiceTest, OpensAllowedUrlsAsOneTrimmedArgument)
{
    ExternalUrlService service = makeService();
    const std::pair<QString, QString> cases[] = {
        {u"  https://example.com/a b?x=1&y=$(id);z  "_s,
         u"https://example.com/a b?x=1&y=$(id);z"_s},
        {u"HTTP://Example.com"_s, u"HTTP://Example.com"_s},
        {u"mailto:someone@example.com?subject=Hi there"_s,
         u"mailto:someone@example.com?subject=Hi there"_s},
    };
    QList<QStringList> expected;
    for (const auto &[url, passed] : cases) {
        co_await service.open(url);
        expected.append(QStringList{passed});
    }
    QList<QStringList> received = waitForStarts(expected.size());
    // The openers run as separate processes and may record in another order than they were started
    // in, so both lists are sorted.
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

CORO_TEST_F(ExternalUrlServiceTest, RefusesEmptyUrlsAndOtherSchemesBeforeStartingAnything)
{
    ExternalUrlService service = makeService();
    const std::pair<QString, QString> cases[] = {
        {u""_s, u"URL cannot be empty."_s},
        {u" \t\n "_s, u"URL cannot be empty."_s},
        {u"file:///etc/passwd"_s, u"Unsupported URL scheme: file"_s},
        {u"javascript:alert(1)"_s, u"Unsupported URL scheme: javascript"_s},
        {u"tovrinai://open"_s, u"Unsupported URL scheme: tovrinai"_s},
        {u"FTP://example.com"_s, u"Unsupported URL scheme: FTP"_s},
        {u"/usr/bin/xterm"_s, u"Unsupported URL scheme: (none)"_s},
        {u"--help"_s, u"Unsupported URL scheme: (none)"_s},
        {u"example.com/https://x"_s, u"Unsupported URL scheme: (none)"_s},
    };
    for (const auto &[url, message] : cases) {
        SCOPED_TRACE(url.toStdString());
        try {
            co_await service.open(url);
            // FAIL() contains a plain return, which a coroutine does not allow; ADD_FAILURE
            // records the failure and goes on with the next case.
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), message);
        }
        // Building the command for a browser launch must apply the same checks as open.
        EXPECT_THROW(ExternalUrlService::browserLaunchCommand(url), ArgumentError);
    }
    // One allowed URL afterwards: once it has arrived, it must be the only start.
    co_await service.open(u"https://example.com/"_s);
    EXPECT_EQ(waitForStarts(1), QList<QStringList>{{u"https://example.com/"_s}});
}

TEST_F(ExternalUrlServiceTest, BrowserLaunchCommandIsTheOpenerWithTheTrimmedUrl)
{
    // This call only builds the command and starts nothing, so the test needs neither a service
    // object nor a wait.
    const tovrin::platform::LaunchCommand command =
        ExternalUrlService::browserLaunchCommand(u" https://example.com/sign-in?s=1 "_s);
    EXPECT_EQ(command.program, u"xdg-open"_s);
    EXPECT_EQ(command.arguments, QStringList{u"https://example.com/sign-in?s=1"_s});
}

CORO_TEST_F(ExternalUrlServiceTest, RevealOpensTheContainingFolderAsOneArgument)
{
    ExternalUrlService service = makeService();
    // The blanks, "&" and "$(draft)" would be altered or split if the path went through a shell.
    const QString folder = tempRoot() + u"/Reports & Notes/Q1 $(draft)"_s;
    QDir().mkpath(folder);

    // The file is not created, only its folder. The blanks around the path are trimmed, the last
    // part "summary; final.md" is dropped and the folder remains as the single argument.
    co_await service.revealPath(u"  "_s + folder + u"/summary; final.md  "_s);
    EXPECT_EQ(waitForStarts(1), QList<QStringList>{{folder}});
}

CORO_TEST_F(ExternalUrlServiceTest, RevealRefusesBlankPathsBeforeStartingAnything)
{
    ExternalUrlService service = makeService();
    for (const QString &path : {u""_s, u"   "_s}) {
        try {
            co_await service.revealPath(path);
            ADD_FAILURE() << "no error";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), u"Path cannot be empty."_s);
        }
    }
    // The parent of x.txt is the temporary root, so this allowed request is recognisable as the
    // only start.
    co_await service.revealPath(tempRoot() + u"/x.txt"_s);
    EXPECT_EQ(waitForStarts(1), QList<QStringList>{{tempRoot()}});
}

CORO_TEST_F(ExternalUrlServiceTest, MissingOpenerIsAnError)
{
    // PATH now names a folder that was not created, so not even the recorder can be found.
    setEnv("PATH", tempRoot() + u"/empty"_s);
    ExternalUrlService service = makeService();
    const std::optional<tovrin::Exception> error =
        co_await tovrin::test::throwsA<tovrin::Exception>(service.open(u"https://example.com/"_s));
    CO_ASSERT_TRUE(error);
    // The text between the two checked parts is the system's reason and can vary, so only the
    // start and the end are compared. The address at the end lets the user open it by hand.
    EXPECT_TRUE(error->message().startsWith(
        u"The browser could not be opened (Failed to start xdg-open: "_s))
        << error->message().toStdString();
    EXPECT_TRUE(
        error->message().endsWith(u"). Open this address in a browser: https://example.com/"_s));
}

// The recorder's third argument is shell code that it runs: here it writes a message to standard
// error and exits with 3. open must wait long enough to see that failure, and it puts the message
// in the brackets of its own error. The trimmed address appears in both places.
CORO_TEST_F(ExternalUrlServiceTest, AnOpenerThatFindsNoBrowserIsReportedWithTheAddress)
{
    // What xdg-open does on a system without a desktop or browser it knows.
    m_opener = std::make_unique<RecordingProgram>(
        tempRoot() + u"/bin"_s, u"xdg-open"_s,
        u"echo 'xdg-open: no method available for opening '\"$1\"'' >&2; exit 3"_s);
    ExternalUrlService service = makeService();
    const std::optional<tovrin::Exception> error =
        co_await tovrin::test::throwsA<tovrin::Exception>(
            service.open(u" https://ollama.com/download "_s));
    CO_ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              u"The browser could not be opened (xdg-open: no method available for opening "
              u"https://ollama.com/download). Open this address in a browser: "
              u"https://ollama.com/download"_s);
    // The failed opener was started once; the service does not try again.
    EXPECT_EQ(waitForStarts(1), QList<QStringList>{{u"https://ollama.com/download"_s}});
}

} // namespace
