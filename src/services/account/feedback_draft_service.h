#pragma once

#include "models/feedback_draft.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

class AppPaths;

// Keeps the feedback page's unfinished report of the signed-in account in
// "feedback_draft.json". Keeps no state.
class FeedbackDraftService final
{
public:
    explicit FeedbackDraftService(AppPaths &paths);

    // The stored draft; the default draft without an account, without a file, or for a file
    // that cannot be read or does not hold a JSON object. Never fails.
    QCoro::Task<FeedbackDraft> loadDraft();
    // Writes the draft stamped with the current UTC time, replacing the file. Throws StateError
    // without an account; file errors pass through.
    QCoro::Task<> saveDraft(FeedbackDraft draft);
    // Deletes the file; nothing happens without an account or a file. File errors pass through.
    QCoro::Task<> clearDraft();

private:
    AppPaths &m_paths;
};

} // namespace tovrin
