#include "platform/shell_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <qcoro/qcorodbuspendingcall.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

Q_LOGGING_CATEGORY(lcShell, "tovrin.platform")

const QString kOpener = u"xdg-open"_s;
// Long enough for the bus to start a file manager that is not running yet.
constexpr int kFileManagerTimeoutMs = 10000;

class LinuxShellOpener final : public ShellOpener
{
public:
    explicit LinuxShellOpener(Options options)
        : m_options(options)
        , m_launcher(ProcessLauncher::create())
    {
    }

    void openUrl(const QString &url) override { m_launcher->startDetached(urlLaunchCommand(url)); }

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

std::unique_ptr<ShellOpener> ShellOpener::create(Options options)
{
    return std::make_unique<LinuxShellOpener>(options);
}

LaunchCommand ShellOpener::urlLaunchCommand(const QString &url)
{
    return {kOpener, {url}};
}

} // namespace tovrin::platform
