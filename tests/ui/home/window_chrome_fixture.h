#pragma once

#include "chat_page_fixture.h"
#include "controllers/home/app_update_controller.h"
#include "controllers/home/app_updater.h"
#include "models/exceptions.h"
#include "wait.h"

#include <memory>
#include <optional>

namespace tovrin::ui::test_support {

using namespace std::chrono_literals;

// An updater that finds version 2.0.0 and downloads only when the test lets it.
class HeldUpdater final : public AppUpdater
{
public:
    QCoro::Task<WindowsUpdateCheckResult> checkForUpdate() override
    {
        WindowsReleaseManifest manifest;
        manifest.version = u"2.0.0"_s;
        manifest.releaseNotesUrl = u"https://example.com/notes"_s;
        manifest.windows.sizeBytes = 1000;
        co_return WindowsUpdateCheckResult{manifest, true, required, u"1.0.0+1"_s};
    }

    QCoro::Task<QString> downloadInstaller(WindowsReleaseManifest, Progress onProgress) override
    {
        progress = std::move(onProgress);
        const std::function<bool()> answered = [this] { return outcome.has_value(); };
        QCoro::Task<bool> waiting = test::waitUntilAsync(answered, 60s);
        co_await std::move(waiting);
        if (outcome && outcome->isEmpty()) {
            throw Exception(u"connection reset"_s);
        }
        co_return outcome.value_or(QString());
    }

    QCoro::Task<> launchInstaller(QString) override { co_return; }
    bool canInstallUpdates() const override { return true; }

    bool required = false;
    Progress progress;
    // An empty file fails the download.
    std::optional<QString> outcome;
};

// The home screen with the held updater in place of the program's, and no exit of the process.
class WindowChromeFixture : public ChatPageFixture
{
protected:
    void SetUp() override
    {
        auto updater =
            std::make_shared<std::unique_ptr<AppUpdater>>(std::make_unique<HeldUpdater>());
        m_updater = static_cast<HeldUpdater *>(updater->get());
        m_extensions.makeAppUpdater = [updater] { return std::move(*updater); };
        m_extensions.exitApplication = [](int) {};
        ChatPageFixture::SetUp();
    }

    void TearDown() override
    {
        m_updater->outcome = QString();
        AppUpdateController &update = m_page->state().appUpdate();
        test::waitUntil([&] { return update.tasks().runningCount() == 0; });
        ChatPageFixture::TearDown();
    }

    HeldUpdater *m_updater = nullptr;
};

} // namespace tovrin::ui::test_support
