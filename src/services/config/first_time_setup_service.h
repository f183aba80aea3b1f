#pragma once

#include "services/config/app_config_service.h"
#include "services/config/first_time_setup_decision.h"
#include "services/config/local_runtime_readiness.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Decides whether the first-run page must be shown before the main window finishes starting:
// the active account needs a saved configuration with a usable provider, an API key for a hosted
// provider, or a ready local runtime with a supported model. Keeps no state.
class FirstTimeSetupService final
{
public:
    // The supported local models, the first being the default.
    static const QStringList &supportedLocalModels();

    // The runtime answers the local server's readiness: the program's own OllamaSetupService.
    FirstTimeSetupService(AppConfigService configService,
                          std::unique_ptr<LocalRuntimeReadiness> runtime);
    Q_DISABLE_COPY_MOVE(FirstTimeSetupService)

    // Reads the account configuration anew and decides; never fails.
    QCoro::Task<FirstTimeSetupDecision> evaluate();

    // The decision for a configuration that exists and was loaded as given.
    QCoro::Task<FirstTimeSetupDecision> decide(AppConfig config);

    // The configuration's default model when it is a supported local model, else the default one.
    static QString resolveLocalModel(const AppConfig &config);

private:
    AppConfigService m_configService;
    std::unique_ptr<LocalRuntimeReadiness> m_runtime;
};

} // namespace tovrin
