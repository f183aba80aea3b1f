#include "platform/shell_opener.h"

#include "models/exceptions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcoroprocess.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

Q_LOGGING_CATEGORY(lcShell, "tovrin.platform")

const QString kOpener = u"xdg-open"_s;
// Long enough for the bus to start a file manager that is not running yet.
constexpr int kFileManagerTimeoutMs = 10000;
// xdg-open hands the URL to a running browser and ends at once, or fails at once ("no method
// available"); one still busy after this started the browser itself and waits for it.
constexpr std::chrono::milliseconds kOpenerWatch{4000};

class LinuxShellOpener final : public ShellOpener
{
public:
    explicit LinuxShellOpener(Options options)
        : m_options(options)
        , m_launcher(ProcessLauncher::create())
    {
    }

    void openUrl(const QString &url) override { m_launcher->startDetached(urlLaunchCommand(url)); }

    QCoro::Task<> openUrlReporting(QString url) override
    {
        const LaunchCommand command = urlLaunchCommand(url);
        // Freed when it ends: a browser that xdg-open started itself keeps it waiting.
        auto *process = new QProcess;
        process->setProgram(command.program);
        process->setArguments(command.arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start();
        const bool started = co_await waitForProcessStart(process);
        if (!started) {
            const QString reason = process->errorString();
            delete process;
            throw Exception(u"Failed to start %1: %2"_s.arg(command.program, reason));
        }
        const bool finished = co_await qCoro(process).waitForFinished(kOpenerWatch);
        if (!finished) {
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            co_return;
        }
        const bool failed =
            process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0;
        const QString output = QString::fromUtf8(process->readAllStandardError()).trimmed();
        const int code = process->exitCode();
        delete process;
        // xdg-open names every browser it tried before its verdict, the last line; the user is
        // shown the verdict, the log keeps the rest.
        const QString detail = output.section(u'\n', -1).trimmed();
        if (failed && detail != output) {
            qCInfo(lcShell).noquote() << command.program << "said:" << output;
        }
        if (failed) {
            throw Exception(detail.isEmpty()
                                ? u"%1 ended with exit code %2"_s.arg(command.program).arg(code)
                                : detail);
        }
    }

    QCoro::Task<> revealPath(QString path) override
    {
        const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
        if (m_options.askFileManagerService) {
            const bool shown = co_await showItemInFileManager(absolute);
            if (shown) {
                co_return;
            }
        }
        m_launcher->startDetached({kOpener, {QFileInfo(absolute).absolutePath()}});
    }

private:
    // Asks the file manager to open the containing folder with the item selected; false when no
    // session bus or no such service answers, so the caller falls back to the folder.
    static QCoro::Task<bool> showItemInFileManager(QString path)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            co_return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
            u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        const QDBusPendingCall pending = bus.asyncCall(call, kFileManagerTimeoutMs);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qCDebug(lcShell).noquote() << "File manager did not show" << path << ":"
                                       << reply.errorName() << reply.errorMessage();
            co_return false;
        }
        co_return true;
    }

    Options m_options;
    std::unique_ptr<ProcessLauncher> m_launcher;
};

} // namespace

QCoro::Task<> ShellOpener::openUrlReporting(QString url)
{
    openUrl(url);
    co_return;
}

std::unique_ptr<ShellOpener> ShellOpener::create(Options options)
{
    return std::make_unique<LinuxShellOpener>(options);
}

LaunchCommand ShellOpener::urlLaunchCommand(const QString &url)
{
    return {kOpener, {url}};
}

} // namespace tovrin::platform
