/*
 * Holds on to the settings dialog's controller by reference; both loading steps finish at once and
 * leave everything unchanged.
 */
#include "controllers/provider_model_section_controller.h"

namespace tovrin {

ProviderModelSectionController::ProviderModelSectionController(SettingsDialogController &dialog)
    : m_dialog(dialog)
{
}

void ProviderModelSectionController::applyLoadedConfig(const AppConfig &) {}

QCoro::Task<> ProviderModelSectionController::checkLocalRuntime()
{
    co_return;
}

} // namespace tovrin
