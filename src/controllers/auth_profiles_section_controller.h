#pragma once

#include <qcoro/qcorotask.h>

namespace tovrin {

class SettingsDialogController;

// The "Auth" section of the settings dialog. Its body and working state are not built yet: the
// dialog's loading calls the profile load, which does nothing for now.
class AuthProfilesSectionController final
{
public:
    explicit AuthProfilesSectionController(SettingsDialogController &dialog);
    Q_DISABLE_COPY_MOVE(AuthProfilesSectionController)

    QCoro::Task<> loadAuthProfiles();

private:
    SettingsDialogController &m_dialog;
};

} // namespace tovrin
