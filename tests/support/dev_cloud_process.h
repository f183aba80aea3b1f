#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {
class AccountAuthService;
struct AccountSession;
} // namespace tovrin

namespace tovrin::test {

// The local development cloud as a child process on a free loopback port, its output collected
// line by line; stopped when it goes.
class DevCloudProcess
{
public:
    DevCloudProcess(const QString &program, const QString &stateFile,
                    const QStringList &extraArguments = {});
    virtual ~DevCloudProcess();

    // Waits for the ready line; false when the program ended or said nothing in time.
    QCoro::Task<bool> waitUntilReady();
    // Points the build settings at this cloud, as the program does with scripts/run's variables.
    void useInSettings() const;
    QStringList lines() const;
    // Whether the line comes, waited for: output arrives after the reply it reports.
    QCoro::Task<bool> printed(QString line);
    // The sign-in code printed for the address, waited for; empty when none came.
    QCoro::Task<QString> codeFor(QString email);
    // Signs the address in through the service by e-mail code, as the sign-in dialog does, and
    // waits for the service's background work; the session is then stored for the next start.
    QCoro::Task<AccountSession> signIn(AccountAuthService &service, QString email);
    void stop();

    QProcess &process() { return m_process; }

    QString baseUrl;
    QString key;

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace tovrin::test
