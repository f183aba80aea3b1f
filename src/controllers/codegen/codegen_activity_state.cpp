/*
 * Builds the next console state from the current one and a set of optional changes, leaving the
 * original untouched.
 */
#include "controllers/codegen/codegen_activity_state.h"

namespace tovrin {

CodegenActivityState CodegenActivityState::copyWith(const Changes &changes) const
{
    CodegenActivityState copy = *this;
    copy.loaded = changes.loaded.value_or(loaded);
    copy.busy = changes.busy.value_or(busy);
    if (changes.history) {
        copy.history = *changes.history;
    }
    // Clearing needs its own flag because an unset reviewResult means "keep"; when both are given,
    // the clearing wins.
    if (changes.clearReviewResult) {
        copy.reviewResult.reset();
    } else if (changes.reviewResult) {
        copy.reviewResult = changes.reviewResult;
    }
    copy.showProposedScript = changes.showProposedScript.value_or(showProposedScript);
    copy.liveThinking = changes.liveThinking.value_or(liveThinking);
    copy.liveText = changes.liveText.value_or(liveText);
    return copy;
}

} // namespace tovrin
