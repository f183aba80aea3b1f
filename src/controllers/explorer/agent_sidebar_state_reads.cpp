// The explorer's reads of the selected agent's open listings: asked within one pass of the event
// loop, started together, one at a time per listing, and dropped when they come back too late.

#include "controllers/controllers_logging.h"
#include "controllers/explorer/agent_sidebar_state.h"
#include "controllers/explorer/agent_sidebar_state_nodes.h"
#include "models/exceptions.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

// Only marks the open listings as wanted and leaves the reading to the timer, so several calls in
// a row end in one batch. A timer already running is left alone, so further calls cannot put the
// batch off. Without a subtree owner there is nothing to read for.
void AgentSidebarState::askRereads()
{
    if (!m_subtreeOwner) {
        return;
    }
    for (int listing = 0; listing < listingCount; ++listing) {
        if (isListingOpen(Listing(listing))) {
            m_wanted[size_t(listing)] = true;
        }
    }
    if (!m_readTimer->isActive()) {
        m_readTimer->start();
    }
}

void AgentSidebarState::startWantedReads()
{
    for (int listing = 0; listing < listingCount; ++listing) {
        if (m_wanted[size_t(listing)]) {
            // Cleared before the request, so that a wish made while the read starts is kept for
            // the next batch.
            m_wanted[size_t(listing)] = false;
            requestRead(Listing(listing));
        }
    }
}

// Checks again that the listing is open, as its section may have closed since the read was asked
// for. While a read is in flight, further requests only set the again flag: three of them lead to
// one repeat, not three.
void AgentSidebarState::requestRead(Listing listing)
{
    if (!isListingOpen(listing)) {
        return;
    }
    ListingSlot &slot = m_slots[size_t(listing)];
    if (slot.inFlight) {
        slot.again = true;
        return;
    }
    // Has to come before the call to readListing, which runs at once up to its first suspension.
    // Set afterwards, it could mark as busy a listing whose read had already ended.
    slot.inFlight = true;
    m_tasks.start(u"Explorer listing"_s, readListing(listing, m_inputs.selectedAgentId));
}

// Reads into a local result and touches the slot only after the await. The agent id is taken by
// value because the selection can change while the coroutine is suspended, and the comparison
// further down needs the id it was started for.
QCoro::Task<> AgentSidebarState::readListing(Listing listing, QString agentId)
{
    // The model may be destroyed during the await. The guard then turns null and the coroutine
    // leaves without touching any member.
    QPointer<AgentSidebarState> guard(this);
    ListingSlot result;
    try {
        switch (listing) {
        case files: {
            QList<AgentFileEntry> entries = co_await m_readers.listFiles(agentId);
            result.entries = std::move(entries);
            break;
        }
        case logs: {
            QList<AgentFileEntry> entries = co_await m_readers.listLogs(agentId);
            result.entries = std::move(entries);
            break;
        }
        case skills: {
            QStringList names = co_await m_readers.listSkills(agentId);
            result.names = std::move(names);
            break;
        }
        case codegen: {
            QStringList names = co_await m_readers.listArtifactFiles(agentId);
            result.names = std::move(names);
            break;
        }
        case pages: {
            const QList<AgentPage> found = co_await m_readers.listPages(agentId);
            for (const AgentPage &page : found) {
                result.names.append(page.name);
            }
            break;
        }
        case scalars: {
            const QList<AgentScalar> found = co_await m_readers.listScalars(agentId);
            for (const AgentScalar &scalar : found) {
                result.names.append(scalar.name);
            }
            break;
        }
        case tables: {
            const QList<AgentTableDefinition> found = co_await m_readers.listTables(agentId);
            for (const AgentTableDefinition &table : found) {
                result.names.append(table.name);
                result.created.append(table.isCreated());
            }
            break;
        }
        case queue: {
            const std::vector<IncomingWorkSummary> found =
                co_await m_readers.incomingQueue(agentId);
            const auto badge = incomingBadge(found);
            result.badge = badge.first;
            result.badgeError = badge.second;
            break;
        }
        case listingCount:
            break;
        }
    } catch (const std::exception &error) {
        qCWarning(lcControllers).noquote()
            << u"Explorer listing of agent %1 failed: %2"_s.arg(agentId, errorText(error));
        // Goes on with an empty result instead of returning, so the in-flight flag is still
        // cleared below. For the selected agent the listing then counts as loaded with nothing in
        // it.
        result = ListingSlot();
    }
    if (!guard) {
        co_return;
    }
    ListingSlot &slot = m_slots[size_t(listing)];
    // Taken and reset whether or not the result is used. A flag left set by a dropped result would
    // block this listing's later reads.
    const bool again = slot.again;
    slot.inFlight = false;
    slot.again = false;
    // A result for an agent that is no longer selected, or a section closed meanwhile, is
    // dropped: the rows never go back to another agent's content.
    if (agentId == m_inputs.selectedAgentId && isListingOpen(listing)) {
        result.agentId = agentId;
        result.loaded = true;
        // Compared before the slot is overwritten. A first result is never unchanged, even an
        // empty one, because slot.loaded is still false: the placeholder row has yet to be added.
        const bool unchanged = slot.loaded && slot.agentId == agentId
                               && slot.entries == result.entries && slot.names == result.names
                               && slot.created == result.created && slot.badge == result.badge
                               && slot.badgeError == result.badgeError;
        slot = std::move(result);
        // A name that was being defined has now turned up in the listing. The pruning waits for
        // the event loop because it rebuilds the subtree itself, and the flag keeps a second one
        // from being queued meanwhile.
        if (listing == scalars && !m_pruneScheduled) {
            const QSet<QString> pending = m_pendingScalars.value(agentId);
            const bool appeared =
                std::any_of(pending.begin(), pending.end(),
                            [&](const QString &n) { return slot.names.contains(n); });
            if (appeared) {
                m_pruneScheduled = true;
                QTimer::singleShot(0, this, [this, agentId] { prunePendingScalars(agentId); });
            }
        }
        if (!unchanged) {
            // Passing false redraws from the slots without asking for new reads. With true, a
            // changed result would ask for another read.
            updateSubtree(false);
        }
    }
    if (again) {
        // Reads for whichever agent is selected now, so a result dropped after a change of
        // selection is followed by a read for the new agent.
        requestRead(listing);
    }
}

// Starts a waiting batch at once instead of letting the timer run out. It loops because a finished
// read can arm the timer again, for instance through pruning, or start its own repeat.
QCoro::Task<> AgentSidebarState::waitForReads()
{
    while (m_readTimer->isActive() || m_tasks.runningCount() > 0) {
        if (m_readTimer->isActive()) {
            m_readTimer->stop();
            startWantedReads();
        }
        co_await m_tasks.waitForAll();
    }
}

} // namespace tovrin
