#pragma once

#include "models/codegen_review_result.h"
#include "models/message.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// What the codegen console shows of one agent: its chat, whether an action runs, the text the
// model is streaming and the pending review with its proposed script. A value: changed only by
// making a copy.
struct CodegenActivityState
{
    // The chat history has been read from disk (or an action has begun).
    bool loaded = false;
    // An action of this agent's console is running.
    bool busy = false;
    QList<Message> history;
    // The newest console review, while its proposal is pending.
    std::optional<CodegenReviewResult> reviewResult;
    bool showProposedScript = false;
    // Reasoning and reply text streamed so far in the running action.
    QString liveThinking;
    QString liveText;

    // The fields a copy changes; a field left unset keeps its value.
    struct Changes
    {
        std::optional<bool> loaded;
        std::optional<bool> busy;
        std::optional<QList<Message>> history;
        std::optional<CodegenReviewResult> reviewResult;
        std::optional<bool> showProposedScript;
        std::optional<QString> liveThinking;
        std::optional<QString> liveText;
        // Drops the pending review whatever reviewResult says.
        bool clearReviewResult = false;
    };

    CodegenActivityState copyWith(const Changes &changes) const;
};

} // namespace tovrin
