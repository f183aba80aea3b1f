#pragma once

#include "models/app_config.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

class SettingsDialogController;

// The "Provider & Model" section of the settings dialog. Its body and working state are not
// built yet: the dialog's loading calls these steps, which do nothing for now.
class ProviderModelSectionController final
{
public:
    explicit ProviderModelSectionController(SettingsDialogController &dialog);
    Q_DISABLE_COPY_MOVE(ProviderModelSectionController)

    // Takes the provider part of the configuration read at opening.
    void applyLoadedConfig(const AppConfig &config);
    // The local runtime check at opening.
    QCoro::Task<> checkLocalRuntime();

private:
    SettingsDialogController &m_dialog;
};

} // namespace tovrin
