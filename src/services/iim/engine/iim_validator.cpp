/*
 * Splits a model's proposal into items to keep and items to refuse, testing knowledge first and
 * needs second. Refusals of both kinds share one list in that order, each with a reason and the
 * full JSON of the item. An unfit item stops neither loop, so the rest of the proposal still goes
 * through.
 */
#include "services/iim/engine/iim_validator.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

IimValidationResult
IimValidator::validateObservationProposal(const IimEvidenceItem &currentEvidence,
                                          const IimUpdateProposal &proposal) const
{
    IimValidationResult result;
    for (const IimKnowledgeItem &item : proposal.knowledgeItems) {
        // Trimming serves the test only: an accepted path keeps its outer spaces, so " goal" and
        // "goal" remain different paths.
        if (item.path.trimmed().isEmpty()) {
            result.rejectedUpdates.push_back(
                {u"Knowledge item path is required."_s, item.toJson()});
        } else if (!item.evidenceRefs.contains(currentEvidence.id)) {
            result.rejectedUpdates.push_back(
                {u"Knowledge item must reference the current evidence item."_s, item.toJson()});
        } else {
            result.acceptedKnowledgeItems.push_back(item);
        }
    }
    for (const IimInformationNeed &need : proposal.informationNeeds) {
        if (need.unknown.trimmed().isEmpty()) {
            result.rejectedUpdates.push_back(
                {u"Information need unknown text is required."_s, need.toJson()});
        } else {
            result.acceptedInformationNeeds.push_back(need);
        }
    }
    return result;
}

} // namespace tovrin::iim
