/*
 * Supplies the wording that goes with the failure codes. The methods keep no state and check
 * nothing: four of them put the caller's alias, name or path into a sentence, and the others
 * return fixed text.
 */
#include "models/a2a/agent2agent_failures.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QString Agent2AgentFailures::workMessageRequired()
{
    return u"Work message is required."_s;
}

QString Agent2AgentFailures::chatMessageRequired()
{
    return u"Chat message is required."_s;
}

QString Agent2AgentFailures::invalidExpectedOutputNames()
{
    return u"Expected output names must be non-empty lightweight strings."_s;
}

QString Agent2AgentFailures::delegationStillInProgress()
{
    // The neighbouring literals join into one string, so each piece but the last must end in its
    // own space to keep the words apart.
    return u"A previous delegated Work item for this run is still in progress. Do not retry or "
           u"delegate to another recipient now \u2014 wait for that item to complete, then "
           u"continue with the next step."_s;
}

// Shares the code active_delegation_wait_exists with delegationStillInProgress(), so only the text
// tells the two apart.
QString Agent2AgentFailures::chatReplyStillAwaited()
{
    return u"This supervisor run is already waiting for a chat reply."_s;
}

QString Agent2AgentFailures::noAgentMatches(const QString &alias)
{
    // The alias goes in unchanged: "bob" gives "No agent matches bob.", and an empty alias leaves
    // "No agent matches ." with a stray space.
    return u"No agent matches "_s + alias + u'.';
}

QString Agent2AgentFailures::recipientNotAvailable()
{
    return u"Recipient is not available."_s;
}

QString Agent2AgentFailures::doesNotAcceptIncomingWork(const QString &name)
{
    // The literal starts with a space because the name comes directly before it: "Ada" gives "Ada
    // does not accept incoming Work."
    return name + u" does not accept incoming Work."_s;
}

QString Agent2AgentFailures::cannotMessageThemselves()
{
    return u"Agents cannot send messages to themselves."_s;
}

// Names the agent, unlike recipientNotAvailable(), which belongs to recipient_not_found and has no
// name to show.
QString Agent2AgentFailures::isNotAvailable(const QString &name)
{
    return name + u" is not available."_s;
}

QString Agent2AgentFailures::attachmentPathRequired()
{
    return u"Attachment path is required."_s;
}

QString Agent2AgentFailures::onlyWorkspaceFileAttachments()
{
    return u"Only workspace file attachments are supported."_s;
}

QString Agent2AgentFailures::doesNotExist(const QString &path)
{
    return path + u" does not exist."_s;
}

QString Agent2AgentFailures::folderAttachmentsUnsupported()
{
    return u"Folder attachments are not supported."_s;
}

QString Agent2AgentFailures::supervisorRunIdRequired()
{
    return u"Supervisor run id is required."_s;
}

QString Agent2AgentFailures::workFailed()
{
    return u"Work failed."_s;
}

QString Agent2AgentFailures::recipientRunFailed()
{
    return u"Recipient run failed."_s;
}

QString Agent2AgentFailures::recipientRunCancelled()
{
    return u"Recipient run cancelled."_s;
}

QString Agent2AgentFailures::executionSessionNotFound()
{
    return u"Incoming Work execution session was not found."_s;
}

// Shares the code queued_work_start_failed with executionSessionNotFound(), so code that compares
// only codes cannot separate the two cases.
QString Agent2AgentFailures::noExecutionSessionToResume()
{
    return u"Incoming Work has no execution session to resume."_s;
}

QString Agent2AgentFailures::supervisorStoppedWaiting()
{
    return u"The supervisor stopped waiting for this delegated Work."_s;
}

} // namespace tovrin
