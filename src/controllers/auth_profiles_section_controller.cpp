/*
 * Keeps a reference to the dialog controller, which must therefore outlive it; the load completes
 * at once.
 */
#include "controllers/auth_profiles_section_controller.h"

namespace tovrin {

AuthProfilesSectionController::AuthProfilesSectionController(SettingsDialogController &dialog)
    : m_dialog(dialog)
{
}

QCoro::Task<> AuthProfilesSectionController::loadAuthProfiles()
{
    co_return;
}

} // namespace tovrin
