#pragma once

#include "services/iim/models/iim_models.h"

namespace tovrin::iim {

// Decides which proposed updates may enter the state: a knowledge item needs a path and must
// cite the observation it came from; a need must say what is unknown.
class IimValidator final
{
public:
    IimValidationResult validateObservationProposal(const IimEvidenceItem &currentEvidence,
                                                    const IimUpdateProposal &proposal) const;
};

} // namespace tovrin::iim
