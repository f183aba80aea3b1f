#pragma once

#include "models/ollama_setup_status.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Tells whether the local model server is installed, running and holds a model. The first-run
// decision asks it; the local runtime service answers it.
class LocalRuntimeReadiness
{
public:
    virtual ~LocalRuntimeReadiness() = default;

    // The status for the model; never throws (a failed check is the state failed).
    virtual QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) = 0;

    // This build's check, which cannot look at the local runtime yet: it always answers failed
    // with "The local runtime check failed.", so the first-run page is never skipped by mistake.
    static std::unique_ptr<LocalRuntimeReadiness> createDefault();
};

} // namespace tovrin
