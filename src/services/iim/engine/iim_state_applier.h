#pragma once

#include "services/iim/engine/iim_runtime_dependencies.h"
#include "services/iim/models/iim_models.h"

namespace tovrin::iim {

// Merges accepted updates into the next version of a state: knowledge by path (a known path is
// replaced in place), needs only when no need with the same unknown text and status exists.
class IimStateApplier final
{
public:
    IimState applyObservationResult(const IimState &state,
                                    const IimValidationResult &validation) const;

private:
    SystemIimClock m_clock;
};

} // namespace tovrin::iim
