#pragma once

#include "models/ollama_setup_status.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Tells whether the local model server is installed, running and holds a model. The first-run
// decision and the run engine's preflight ask it; OllamaSetupService answers it.
class LocalRuntimeReadiness
{
public:
    virtual ~LocalRuntimeReadiness() = default;

    // The status for the model; never throws (a failed check is the state failed).
    virtual QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) = 0;
};

} // namespace tovrin
