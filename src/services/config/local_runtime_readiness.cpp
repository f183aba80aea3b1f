/*
 * Supplies a readiness check that contacts nothing and answers with the failed state for whatever
 * model is asked. With it, FirstTimeSetupService::decide() requires the first-run page for the
 * local provider and shows this message.
 */
#include "services/config/local_runtime_readiness.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

class UncheckedLocalRuntime final : public LocalRuntimeReadiness
{
public:
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override
    {
        OllamaSetupStatus status;
        status.model = std::move(model);
        status.state = OllamaSetupState::failed;
        status.message = u"The local runtime check failed."_s;
        status.detail = u"This build cannot check the local runtime."_s;
        co_return status;
    }
};

} // namespace

std::unique_ptr<LocalRuntimeReadiness> LocalRuntimeReadiness::createDefault()
{
    return std::make_unique<UncheckedLocalRuntime>();
}

} // namespace tovrin
