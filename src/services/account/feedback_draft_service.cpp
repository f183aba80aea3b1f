/*
 * Keeps one feedback draft as a JSON file at the path AppPaths supplies, where a blank path stands
 * for no signed-in user. Each call asks for that path again, and no draft is held between calls.
 */
#include "services/account/feedback_draft_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

FeedbackDraftService::FeedbackDraftService(AppPaths &paths)
    : m_paths(paths)
{
}

QCoro::Task<FeedbackDraft> FeedbackDraftService::loadDraft()
{
    const QString path = m_paths.feedbackDraftPath();
    if (path.trimmed().isEmpty()) {
        co_return FeedbackDraft{};
    }
    // A draft is a convenience: whatever cannot be read starts a new one.
    try {
        const std::optional<QString> text = FileIo::readUtf8IfExists(path);
        if (!text) {
            co_return FeedbackDraft{};
        }
        const std::optional<Json> json = tryParseJson(text->toUtf8());
        // Valid JSON that is not an object, such as [], also ends in the default draft.
        if (json && json->is_object()) {
            co_return FeedbackDraft::fromJson(*json);
        }
    } catch (const Exception &) {
        // Unreadable text is not reported: the page starts from the default draft.
    }
    co_return FeedbackDraft{};
}

QCoro::Task<> FeedbackDraftService::saveDraft(FeedbackDraft draft)
{
    const QString path = m_paths.feedbackDraftPath();
    if (path.trimmed().isEmpty()) {
        // Loading and clearing treat a blank path as nothing to do; saving throws, so the caller
        // learns the draft was not stored.
        throw StateError(u"Cannot save feedback draft before a user is signed in."_s);
    }
    // Stamps the by-value parameter, so the caller's own draft keeps its old time.
    draft.updatedAt = Timestamp::nowUtc();
    FileIo::ensureDirectory(m_paths.accountDataRoot());
    FileIo::writeTextAtomic(path, dumpPretty(draft.toJson()));
    co_return;
}

QCoro::Task<> FeedbackDraftService::clearDraft()
{
    const QString path = m_paths.feedbackDraftPath();
    if (!path.trimmed().isEmpty()) {
        FileIo::removeFile(path);
    }
    // Nothing is awaited above, so this statement alone makes the function a coroutine.
    co_return;
}

} // namespace tovrin
