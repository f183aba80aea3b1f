#pragma once

#include "services/update/windows_updater_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// The program's self-update as the home screen's update flow drives it: the check, the download
// of the installer and its launch. The program's one is made over WindowsUpdaterService; tests
// give a scripted one.
class AppUpdater
{
public:
    using Progress = WindowsUpdaterService::Progress;

    virtual ~AppUpdater() = default;

    virtual QCoro::Task<WindowsUpdateCheckResult> checkForUpdate() = 0;
    // The downloaded, verified installer file.
    virtual QCoro::Task<QString> downloadInstaller(WindowsReleaseManifest manifest,
                                                   Progress progress) = 0;
    virtual QCoro::Task<> launchInstaller(QString file) = 0;
    // Whether this system can run the installer; where it cannot, an update found is only
    // announced and never downloaded.
    virtual bool canInstallUpdates() const = 0;

    // The program's updater over the service that service() gives when asked (the home screen
    // makes it when it starts); asking while it gives none is a StateError.
    static std::unique_ptr<AppUpdater> over(std::function<WindowsUpdaterService *()> service);
};

} // namespace tovrin
