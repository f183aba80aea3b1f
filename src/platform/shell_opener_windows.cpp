#include "platform/shell_opener.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

class WindowsShellOpener final : public ShellOpener
{
public:
    WindowsShellOpener()
        : m_launcher(ProcessLauncher::create())
    {
    }

    void openUrl(const QString &url) override { m_launcher->startDetached(urlLaunchCommand(url)); }

    // Explorer opens the containing folder with the item selected.
    QCoro::Task<> revealPath(QString path) override
    {
        m_launcher->startDetached({u"explorer.exe"_s, {u"/select,"_s, path}});
        co_return;
    }

private:
    std::unique_ptr<ProcessLauncher> m_launcher;
};

} // namespace

// rundll32 reports nothing of the browser it asks for; starting it is all there is to check.
QCoro::Task<> ShellOpener::openUrlReporting(QString url)
{
    openUrl(url);
    co_return;
}

// Explorer always selects the item, so the file-manager option has nothing to choose here.
std::unique_ptr<ShellOpener> ShellOpener::create(Options)
{
    return std::make_unique<WindowsShellOpener>();
}

LaunchCommand ShellOpener::urlLaunchCommand(const QString &url)
{
    return {u"rundll32.exe"_s, {u"url.dll,FileProtocolHandler"_s, url}};
}

} // namespace tovrin::platform
