/*
 * Builds the trigger for a run that serves a received item. The needed ids and the finished prompt
 * are copied in, and type keeps its default, kIncomingWork.
 */
#include "models/a2a/agent_run_trigger.h"

#include "models/a2a/agent2agent_item.h"

namespace tovrin {

AgentRunTrigger AgentRunTrigger::forIncomingWork(const QString &id, const Agent2AgentItem &item,
                                                 const QString &promptText)
{
    AgentRunTrigger trigger;
    trigger.id = id;
    trigger.source["agent2AgentItemId"] = item.id;
    trigger.promptContext.text = promptText;
    trigger.metadata["agent2AgentItemId"] = item.id;
    trigger.metadata["chainId"] = item.chainId;
    // An item without a source run or parent still gets both keys, with null values.
    trigger.metadata["sourceRunId"] = jsonOrNull(item.sourceRunId);
    trigger.metadata["parentItemId"] = jsonOrNull(item.parentItemId);
    return trigger;
}

} // namespace tovrin
