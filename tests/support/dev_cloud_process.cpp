/*
 * Starts a cloud program as a child process and learns about it from its printed output. The
 * output gathers in one buffer, which the waiting methods search again until a line matches or the
 * wait ends. waitUntilReady comes first, because it fills the address and key that useInSettings
 * hands on, and signIn combines the service's calls with the code read from the output.
 */
#include "dev_cloud_process.h"

#include "platform/build_settings.h"
#include "services/account/account_auth_service.h"
#include "wait.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin::test {

DevCloudProcess::DevCloudProcess(const QString &program, const QString &stateFile,
                                 const QStringList &extraArguments)
{
    // Standard error joins standard output, so lines from both can be found in the one buffer.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    // Port 0 lets the system choose a free port; the ready line then tells which one it was.
    m_process.start(program,
                    QStringList{u"--port"_s, u"0"_s, u"--state"_s, stateFile} + extraArguments);
}

DevCloudProcess::~DevCloudProcess()
{
    stop();
}

QCoro::Task<bool> DevCloudProcess::waitUntilReady()
{
    const QRegularExpression ready(
        u"^Local development cloud ready at (http://127\\.0\\.0\\.1:\\d+) with web key "
        u"([0-9a-f]+)$"_s);
    co_await waitUntilAsync([&] {
        for (const QString &line : lines()) {
            const QRegularExpressionMatch match = ready.match(line);
            if (match.hasMatch()) {
                baseUrl = match.captured(1);
                key = match.captured(2);
                return true;
            }
        }
        // A program that has ended will print no ready line, so the wait stops early and the empty
        // baseUrl gives false.
        return m_process.state() == QProcess::NotRunning;
    });
    co_return !baseUrl.isEmpty();
}

void DevCloudProcess::useInSettings() const
{
    // Holds just the two variables, so nothing from the real environment reaches the settings.
    QProcessEnvironment environment;
    environment.insert(u"TOVRINAI_LOCAL_CLOUD_URL"_s, baseUrl);
    environment.insert(u"TOVRINAI_LOCAL_CLOUD_KEY"_s, key);
    platform::BuildSettings::current().applyLocalDevelopmentCloud(environment);
}

QStringList DevCloudProcess::lines() const
{
    // Splits the whole buffer on each call. The last entry is whatever follows the final newline:
    // empty, or a line still being received.
    return QString::fromUtf8(m_output).split(u'\n');
}

QCoro::Task<bool> DevCloudProcess::printed(QString line)
{
    const bool seen = co_await waitUntilAsync([&] { return lines().contains(line); });
    co_return seen;
}

QCoro::Task<QString> DevCloudProcess::codeFor(QString email)
{
    // The address is escaped so that its dots match only dots.
    const QRegularExpression line(
        u"^Sign-in code for %1: (\\d{6})$"_s.arg(QRegularExpression::escape(email)));
    QString code;
    co_await waitUntilAsync([&] {
        for (const QString &text : lines()) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch()) {
                // The search goes on after a match, so with several codes for one address the last
                // printed one is returned.
                code = match.captured(1);
            }
        }
        return !code.isEmpty();
    });
    co_return code;
}

QCoro::Task<AccountSession> DevCloudProcess::signIn(AccountAuthService &service, QString email)
{
    const DesktopEmailSignInChallenge challenge = co_await service.startEmailSignIn(email);
    // Uses the address as the challenge returned it, for both the search and the verification.
    const QString code = co_await codeFor(challenge.email);
    AccountSession session =
        co_await service.verifyEmailCode(challenge.challengeId, code, challenge.email);
    co_await service.waitForBackgroundWork();
    co_return session;
}

void DevCloudProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
}

} // namespace tovrin::test
