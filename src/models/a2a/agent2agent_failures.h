#pragma once

#include <QString>

namespace tovrin {

// The failure codes of the work exchange and their fixed messages. They appear as a stored
// failure's "code", as a send result's error code and in the activity log; every service takes
// them from here.
class Agent2AgentFailures final
{
public:
    Agent2AgentFailures() = delete;

    static constexpr QLatin1StringView kInvalidMessage{"invalid_message"};
    static constexpr QLatin1StringView kInvalidExpectedOutput{"invalid_expected_output"};
    static constexpr QLatin1StringView kActiveDelegationWaitExists{"active_delegation_wait_exists"};
    static constexpr QLatin1StringView kRecipientNotFound{"recipient_not_found"};
    static constexpr QLatin1StringView kRecipientNotAcceptingWork{"recipient_not_accepting_work"};
    static constexpr QLatin1StringView kSelfDelegationNotAllowed{"self_delegation_not_allowed"};
    static constexpr QLatin1StringView kRecipientDeletedOrUnavailable{
        "recipient_deleted_or_unavailable"};
    static constexpr QLatin1StringView kInvalidAttachment{"invalid_attachment"};
    static constexpr QLatin1StringView kAttachmentMissing{"attachment_missing"};
    static constexpr QLatin1StringView kFolderAttachmentUnsupported{
        "folder_attachment_unsupported"};
    static constexpr QLatin1StringView kDeliveryFailed{"delivery_failed"};
    static constexpr QLatin1StringView kRecipientRunFailed{"recipient_run_failed"};
    static constexpr QLatin1StringView kRecipientRunCancelled{"recipient_run_cancelled"};
    static constexpr QLatin1StringView kQueuedWorkStartFailed{"queued_work_start_failed"};
    static constexpr QLatin1StringView kRecipientRunStartFailed{"recipient_run_start_failed"};
    static constexpr QLatin1StringView kUserInputNotAllowed{"user_input_not_allowed"};
    static constexpr QLatin1StringView kSupervisorWaitCancelled{"supervisor_wait_cancelled"};

    // invalid_message
    static QString workMessageRequired();
    static QString chatMessageRequired();
    // invalid_expected_output
    static QString invalidExpectedOutputNames();
    // active_delegation_wait_exists
    static QString delegationStillInProgress();
    static QString chatReplyStillAwaited();
    // recipient_not_found: "No agent matches <alias>.", or the default when the check gave none.
    static QString noAgentMatches(const QString &alias);
    static QString recipientNotAvailable();
    // recipient_not_accepting_work (also self_delegation_not_allowed for the sender itself)
    static QString doesNotAcceptIncomingWork(const QString &name);
    static QString cannotMessageThemselves();
    // recipient_deleted_or_unavailable
    static QString isNotAvailable(const QString &name);
    // invalid_attachment, attachment_missing, folder_attachment_unsupported
    static QString attachmentPathRequired();
    static QString onlyWorkspaceFileAttachments();
    static QString doesNotExist(const QString &path);
    static QString folderAttachmentsUnsupported();
    // delivery_failed: a supervised start without a run, and a stored failure without message
    static QString supervisorRunIdRequired();
    static QString workFailed();
    // recipient_run_failed (the run's last error comes first), recipient_run_cancelled
    static QString recipientRunFailed();
    static QString recipientRunCancelled();
    // queued_work_start_failed
    static QString executionSessionNotFound();
    static QString noExecutionSessionToResume();
    // supervisor_wait_cancelled
    static QString supervisorStoppedWaiting();
};

} // namespace tovrin
