/*
 * Adapts WindowsUpdaterService to the AppUpdater interface by forwarding the check, the download
 * and the launch. The service is looked up anew on each of these calls, so the updater can be made
 * before the service exists.
 */
#include "controllers/home/app_updater.h"

#include "models/exceptions.h"
#include "platform/installer_support.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

class ServiceUpdater final : public AppUpdater
{
public:
    explicit ServiceUpdater(std::function<WindowsUpdaterService *()> service)
        : m_service(std::move(service))
    {
    }

    // The lookup runs inside the coroutine, so a missing service surfaces as an exception when the
    // task is awaited, not at the call. The download and the launch behave the same way.
    QCoro::Task<WindowsUpdateCheckResult> checkForUpdate() override
    {
        WindowsUpdaterService &updater = service();
        const WindowsUpdateCheckResult result = co_await updater.checkForUpdate();
        co_return result;
    }

    QCoro::Task<QString> downloadInstaller(WindowsReleaseManifest manifest,
                                           Progress progress) override
    {
        WindowsUpdaterService &updater = service();
        const QString file =
            co_await updater.downloadInstaller(std::move(manifest), std::move(progress));
        co_return file;
    }

    QCoro::Task<> launchInstaller(QString file) override
    {
        WindowsUpdaterService &updater = service();
        co_await updater.launchInstaller(std::move(file));
    }

    // Asks the platform, not the service, so it can be answered before the service exists.
    bool canInstallUpdates() const override { return platform::canLaunchUpdateInstaller(); }

private:
    // An empty function and one that returns null are treated alike. The returned service is not
    // owned here.
    WindowsUpdaterService &service() const
    {
        WindowsUpdaterService *updater = m_service ? m_service() : nullptr;
        if (!updater) {
            throw StateError(u"The updater is not available yet."_s);
        }
        return *updater;
    }

    std::function<WindowsUpdaterService *()> m_service;
};

} // namespace

std::unique_ptr<AppUpdater> AppUpdater::over(std::function<WindowsUpdaterService *()> service)
{
    return std::make_unique<ServiceUpdater>(std::move(service));
}

} // namespace tovrin
