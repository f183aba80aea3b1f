/*
 * Signs in with the program's account service against the development cloud running as a process
 * of its own. Each sign-in test starts a CloudProcess on a state file, waits until it is ready and
 * calls useInSettings before it makes an AccountAuthService, which then talks to that cloud. Codes
 * and answered requests are read from what the cloud prints, and FormFillingBrowser takes the
 * user's part in the browser sign-in. Accounts and tokens outlive a process through the state
 * file.
 */
#include "coro_test.h"
#include "dev_cloud_process.h"
#include "models/exceptions.h"
#include "platform/build_settings.h"
#include "platform/shell_opener.h"
#include "services/account/account_auth_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::waitUntilAsync;

// The cloud program of this build.
class CloudProcess final : public test::DevCloudProcess
{
public:
    explicit CloudProcess(const QString &stateFile, const QStringList &extraArguments = {})
        : DevCloudProcess(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH), stateFile, extraArguments)
    {
    }
};

// A person at the browser: fetches the sign-in page, then posts its form with the address.
class FormFillingBrowser final : public platform::ShellOpener
{
public:
    FormFillingBrowser(QString email, QStringList *pages)
        : m_email(std::move(email))
        , m_pages(pages)
    {
    }

    // Returns at once; the two requests go on in the reply handlers while the sign-in that asked
    // for the page polls for its end.
    void openUrl(const QString &url) override
    {
        QNetworkReply *page = m_network.get(QNetworkRequest(QUrl(url)));
        QObject::connect(page, &QNetworkReply::finished, [this, page, url] {
            // Qt leaves the deleting of a reply to its user, and a reply must not be deleted
            // inside a handler of its own signal, hence deleteLater.
            page->deleteLater();
            const QString html = QString::fromUtf8(page->readAll());
            m_pages->append(html);
            const QRegularExpressionMatch action =
                QRegularExpression(u"<form method=\"post\" action=\"([^\"]+)\">"_s).match(html);
            // A page without the form is still kept in pages, but nothing is posted, so the
            // sign-in is not completed from here.
            if (!action.hasMatch()) {
                return;
            }
            // The action is an HTML attribute, so &amp; has to become & again before it is a URL.
            // Resolving it against the page lets a bare path such as
            // /desktop-auth/complete?session=s keep the page's host and port.
            QNetworkRequest post(
                QUrl(url).resolved(QUrl(action.captured(1).replace(u"&amp;"_s, u"&"_s))));
            post.setHeader(QNetworkRequest::ContentTypeHeader,
                           u"application/x-www-form-urlencoded"_s);
            // Form data gives + and & a meaning of their own, so the address is encoded: @ goes
            // out as %40.
            QNetworkReply *done = m_network.post(post, "email=" + QUrl::toPercentEncoding(m_email));
            QObject::connect(done, &QNetworkReply::finished, [this, done] {
                done->deleteLater();
                m_pages->append(QString::fromUtf8(done->readAll()));
            });
        });
    }
    QCoro::Task<> revealPath(QString) override { co_return; }

private:
    QString m_email;
    // Owned by the caller and must outlive the browser, as replies are appended after openUrl has
    // returned. A full sign-in leaves two entries: the form, then the answer to the post.
    QStringList *m_pages;
    QNetworkAccessManager m_network;
};

class DevCloudEndToEndTest : public test::TestEnvironment
{
protected:
    // Two calls in one test name the same file, which lets a restarted cloud go on with the state
    // of the first.
    QString statePath() const { return tempFolder(u"state"_s) + u"/local-cloud.json"_s; }

    static std::unique_ptr<AccountAuthService> browserSignIn(const QString &email,
                                                             QStringList *pages)
    {
        AccountAuthService::Collaborators collaborators;
        collaborators.browser = std::make_unique<FormFillingBrowser>(email, pages);
        AccountAuthService::Options options;
        // The default interval would only make the test wait longer for a sign-in that is
        // completed at once.
        options.pollInterval = std::chrono::milliseconds(50);
        return std::make_unique<AccountAuthService>(std::move(collaborators), options);
    }
};

CORO_TEST_F(DevCloudEndToEndTest, EmailAndBrowserSignInReachOneAccountFolder)
{
    CloudProcess cloud(statePath());
    const bool ready = co_await cloud.waitUntilReady();
    // A plain ASSERT_TRUE holds a return statement, which a coroutine does not allow, hence the
    // CO_ form.
    CO_ASSERT_TRUE(ready);
    cloud.useInSettings();

    AccountAuthService auth;
    const DesktopEmailSignInChallenge challenge =
        co_await auth.startEmailSignIn(u" Ana@Example.com"_s);
    // The address was typed with a blank and capitals, but the cloud prints the code for its
    // trimmed lower-case form, so that form is looked up.
    const QString code = co_await cloud.codeFor(u"ana@example.com"_s);
    const AccountSession first =
        co_await auth.verifyEmailCode(challenge.challengeId, code, challenge.email);
    // Sign-in can leave work running when it returns; it has to end before the folder and the
    // printed requests are checked.
    co_await auth.waitForBackgroundWork();
    EXPECT_TRUE(first.uid.startsWith(u"local-"_s));
    EXPECT_EQ(first.email, u"ana@example.com"_s);
    const QString folder = AppPaths::instance().accountDataRoot();
    EXPECT_TRUE(folder.startsWith(dataRoot())) << folder.toStdString();
    EXPECT_TRUE(QDir(folder).exists());
    // The account status asked at sign-in was answered.
    const bool statusAsked = co_await cloud.printed(u"POST /getTelemetryAccountStatus 200"_s);
    EXPECT_TRUE(statusAsked);

    co_await auth.signOut();
    co_await auth.waitForBackgroundWork();
    const bool signedIn = co_await auth.isSignedIn();
    EXPECT_FALSE(signedIn);

    QStringList pages;
    const std::unique_ptr<AccountAuthService> browser = browserSignIn(u"ana@example.com"_s, &pages);
    const AccountSession second = co_await browser->signInWithGoogle();
    co_await browser->waitForBackgroundWork();
    // Both ways of signing in lead to the same uid for the same address, and so to the same data
    // folder.
    EXPECT_EQ(second.uid, first.uid);
    EXPECT_EQ(AppPaths::instance().accountDataRoot(), folder);
    CO_ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(u">Continue<"_s));
    EXPECT_TRUE(pages[1].contains(u"Signed in as ana@example.com."_s));
}

CORO_TEST_F(DevCloudEndToEndTest, AnExpiredIdTokenIsRefreshedAlsoAfterACloudRestart)
{
    // ID tokens living 30 seconds are always within the program's one-minute refresh margin.
    const QStringList shortLived{u"--id-token-lifetime"_s, u"30"_s};
    auto cloud = std::make_unique<CloudProcess>(statePath(), shortLived);
    const bool ready = co_await cloud->waitUntilReady();
    CO_ASSERT_TRUE(ready);
    cloud->useInSettings();
    QString signedInToken;
    {
        // The block ends this service before the cloud stops. The one made after the restart never
        // signs in and has to find the saved session by itself.
        AccountAuthService auth;
        const DesktopEmailSignInChallenge challenge =
            co_await auth.startEmailSignIn(u"bo@example.com"_s);
        const QString code = co_await cloud->codeFor(u"bo@example.com"_s);
        const AccountSession session =
            co_await auth.verifyEmailCode(challenge.challengeId, code, challenge.email);
        signedInToken = session.idToken;
        const std::optional<QString> token = co_await auth.ensureValidIdToken();
        // A token that differs from the one of the sign-in shows a refresh; having some token
        // would not.
        EXPECT_TRUE(token && *token != signedInToken);
        co_await auth.waitForBackgroundWork();
    }
    const bool refreshedFirst = co_await cloud->printed(u"POST /v1/token 200"_s);
    EXPECT_TRUE(refreshedFirst);

    // The reset comes first because a plain assignment would start the new process while the old
    // one still runs on the same state file.
    cloud.reset();
    cloud = std::make_unique<CloudProcess>(statePath(), shortLived);
    const bool readyAgain = co_await cloud->waitUntilReady();
    CO_ASSERT_TRUE(readyAgain);
    // Settings that name a cloud ignore the variables: back to a build naming none first.
    platform::BuildSettings::resetForTesting();
    cloud->useInSettings();
    AccountAuthService auth;
    const std::optional<QString> token = co_await auth.ensureValidIdToken();
    CO_ASSERT_TRUE(token.has_value());
    // Asked of the new process, so the line printed by the first one cannot satisfy it.
    const bool refreshed = co_await cloud->printed(u"POST /v1/token 200"_s);
    EXPECT_TRUE(refreshed);
    const bool signedIn = co_await auth.isSignedIn();
    EXPECT_TRUE(signedIn);
}

CORO_TEST_F(DevCloudEndToEndTest, APortInUseEndsTheCloudWithAClearMessage)
{
    CloudProcess first(statePath());
    const bool ready = co_await first.waitUntilReady();
    CO_ASSERT_TRUE(ready);
    // Takes what follows the last colon of the base URL, which is the port.
    const QString port = first.baseUrl.section(u':', -1);
    // A state folder of its own leaves the port as the only thing the two clouds compete for.
    CloudProcess second(tempFolder(u"other"_s) + u"/local-cloud.json"_s, {u"--port"_s, port});
    co_await waitUntilAsync([&] { return second.process().state() == QProcess::NotRunning; });
    // An exit code means something only after the process has ended, hence the wait before it.
    EXPECT_NE(second.process().exitCode(), 0);
    EXPECT_TRUE(second.lines().join(u'\n').contains(
        u"The local development cloud cannot listen on 127.0.0.1:%1"_s.arg(port)))
        << second.lines().join(u'\n').toStdString();
}

} // namespace
