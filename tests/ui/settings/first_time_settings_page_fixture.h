#pragma once

#include "pane_test.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/first_time_setup_service.h"
#include "services/llm/llm_model_catalog_service.h"
#include "services/llm/llm_service.h"
#include "ui/settings/first_time_settings_page.h"
#include "wait.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace tovrin::ui::test_support {

using namespace Qt::StringLiterals;

// The local runtime of these tests: installed and running, without the model.
inline OllamaSetupStatus modelMissing(const QString &model)
{
    return {model,
            true,
            true,
            false,
            OllamaSetupState::modelMissing,
            model + u" is not available locally yet."_s,
            std::nullopt};
}

class MissingModelReadiness final : public LocalRuntimeReadiness
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        co_return modelMissing(model);
    }
};

inline QCoro::Task<OllamaSetupStatus> checkMissing(QString model)
{
    co_return modelMissing(model);
}

inline QCoro::Task<OllamaSetupStatus> ensureMissing(QString model,
                                                    std::function<void(const OllamaSetupStatus &)>)
{
    co_return modelMissing(model);
}

inline QCoro::Task<> openNothing()
{
    co_return;
}

// A first-run page over a window, on an account whose provider is the local one.
class FirstTimeSettingsPageFixture : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        QCoro::waitFor(AppConfigService().saveConfig(AppConfig::freeLocalDefaults(agentsRoot())));
        window = new QWidget;
        window->resize(1000, 900);
    }

    FirstTimeSettingsPage *openPage()
    {
        FirstTimeSetupPageController::Services services{
            .appConfigService = configService,
            .llmService = LlmService::instance(),
            .llmModelCatalogService = catalog,
            .firstTimeSetupService = firstTimeSetup,
            .runtime = {.checkReadiness = checkMissing,
                        .ensureReady = ensureMissing,
                        .openManualInstall = openNothing},
            .reinitializeAppPaths = [] { return AppPaths::initialize(); },
            .backgroundTasks = background,
        };
        auto *page = new FirstTimeSettingsPage(
            std::move(services), [](const QString &) {}, window);
        page->present();
        EXPECT_TRUE(test::waitUntil([&] { return !page->controller().state().loading; }));
        return page;
    }

    AppConfigService configService;
    LlmModelCatalogService catalog{std::make_unique<QNetworkAccessManager>()};
    FirstTimeSetupService firstTimeSetup{AppConfigService(),
                                         std::make_unique<MissingModelReadiness>()};
    TaskScope background;
    QWidget *window = nullptr;
};

} // namespace tovrin::ui::test_support
