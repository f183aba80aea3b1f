#pragma once

#include "services/iim/models/iim_models.h"

#include <QString>

#include <vector>

namespace tovrin::iim {

// What the model sees when it interprets a new observation.
struct IimObserveContext
{
    IimState state;
    IimWorldModel worldModel;
    IimEvidenceItem newEvidence;
    std::vector<IimEvidenceItem> recentEvidence;

    Json toJson() const;
};

// What the model sees when it answers a question.
struct IimQaContext
{
    IimState state;
    IimWorldModel worldModel;
    QString question;
    std::vector<IimEvidenceItem> recentEvidence;

    Json toJson() const;
};

// Bundles the inputs of a model call; the whole knowledge and every need go in uncut.
class IimContextBuilder final
{
public:
    IimObserveContext buildObserveContext(const IimEvidenceItem &newEvidence,
                                          std::vector<IimEvidenceItem> recentEvidence,
                                          const IimState &state,
                                          const IimWorldModel &worldModel) const;
    IimQaContext buildQaContext(const QString &question,
                                std::vector<IimEvidenceItem> recentEvidence, const IimState &state,
                                const IimWorldModel &worldModel) const;
};

} // namespace tovrin::iim
