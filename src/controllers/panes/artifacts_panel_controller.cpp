/*
 * Keeps the artifact lists in step with the current agent by running numbered background listings.
 * Input updates, filter changes and refreshes all end in startListing, directly or through a timer
 * that spaces out the updates, and list then awaits the files and installs them only if its number
 * is still the newest. Both list models are rebuilt from the one stored entry list, so a new
 * filter shows on the known entries before the fresh listing returns.
 */
#include "controllers/panes/artifacts_panel_controller.h"

#include "controllers/controllers_logging.h"
#include "controllers/panes/artifacts_panel_rules.h"
#include "controllers/panes/pane_guard.h"

#include <QLoggingCategory>

#include <exception>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr int latestLogCount = 3;

} // namespace

ArtifactsPanelController::ArtifactsPanelController(AppPaths &paths, QObject *parent)
    : QObject(parent)
    , m_files(paths)
{
    m_lister = [this](QString agentId) { return m_files.listWorkspaceEntries(std::move(agentId)); };
    m_relistTimer.setSingleShot(true);
    // A coarse timer may fire up to five percent early, which would undercut the minimum gap; a
    // precise one does not.
    m_relistTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_relistTimer, &QTimer::timeout, this, [this] { startListing(false); });
}

ArtifactsPanelController::~ArtifactsPanelController() = default;

void ArtifactsPanelController::setInputs(std::shared_ptr<Agent> agent, OpenPath openPath)
{
    const QString oldId = m_agent ? m_agent->id : QString();
    const QString newId = agent ? agent->id : QString();
    // The first call counts as a change even without an agent, when both ids are empty and would
    // compare equal.
    const bool agentChanged = !m_shown || newId != oldId;
    m_shown = true;
    m_agent = std::move(agent);
    m_openPath = std::move(openPath);
    if (agentChanged) {
        m_entries.clear();
        m_failed = false;
        rebuildModels();
        startListing(true);
    } else {
        requestCoalescedListing();
    }
    Q_EMIT changed();
}

void ArtifactsPanelController::setFilter(const QString &filter)
{
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    rebuildModels();
    startListing(true);
    Q_EMIT changed();
}

void ArtifactsPanelController::refresh()
{
    startListing(true);
    Q_EMIT changed();
}

void ArtifactsPanelController::open(const AgentWorkspaceEntry &entry)
{
    if (!m_openPath) {
        return;
    }
    try {
        m_openPath(entry.workspacePath);
    } catch (const std::exception &error) {
        qCWarning(lcControllers) << "Opening" << entry.workspacePath << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcControllers) << "Opening" << entry.workspacePath << "failed";
    }
}

void ArtifactsPanelController::requestCoalescedListing()
{
    if (!m_agent || m_relistTimer.isActive()) {
        return;
    }
    constexpr qint64 interval = qint64(relistIntervalMs) * 1000 * 1000;
    // Before the first listing the clock is invalid, and the full interval is assumed so that the
    // listing starts at once.
    const qint64 elapsed =
        m_sinceLastListing.isValid() ? m_sinceLastListing.nsecsElapsed() : interval;
    if (elapsed >= interval) {
        startListing(false);
    } else {
        // Rounded up, so the next listing never starts early.
        m_relistTimer.start(static_cast<int>((interval - elapsed + 999'999) / 1'000'000));
    }
}

void ArtifactsPanelController::startListing(bool showProgress)
{
    // This listing also serves a pending coalesced request, so the timer must not start another
    // one.
    m_relistTimer.stop();
    // The number rises even without an agent, which makes a listing still running for the former
    // agent stale.
    const quint64 number = ++m_listingNumber;
    if (!m_agent) {
        m_loading = false;
        return;
    }
    // A quiet listing that overtakes a visible one keeps the loading flag up, because the
    // overtaken result is dropped and only the newest listing clears it.
    m_loading = showProgress || m_loading;
    m_sinceLastListing.start();
    ++m_listingCount;
    Q_EMIT listingStarted();
    m_tasks.start(u"Listing artifacts"_s, list(number, m_agent->id));
}

QCoro::Task<> ArtifactsPanelController::list(quint64 number, QString agentId)
{
    PaneGuard guard(this, agentId, [this] { return m_agent ? m_agent->id : QString(); });
    QList<AgentWorkspaceEntry> entries;
    bool failed = false;
    try {
        entries = co_await m_lister(agentId);
    } catch (const std::exception &error) {
        if (guard) {
            qCWarning(lcControllers) << "Listing artifacts failed:" << error.what();
        }
        failed = true;
    }
    // The guard is tested first, since reading m_listingNumber needs a living controller.
    if (!guard || number != m_listingNumber) {
        co_return;
    }
    m_loading = false;
    m_failed = failed;
    m_entries = failed ? QList<AgentWorkspaceEntry>() : std::move(entries);
    rebuildModels();
    Q_EMIT changed();
}

void ArtifactsPanelController::rebuildModels()
{
    QList<AgentWorkspaceEntry> logs;
    QList<AgentWorkspaceEntry> passing;
    for (const AgentWorkspaceEntry &entry : std::as_const(m_entries)) {
        // Takes the first three logs in list order, so "latest" depends on the lister returning
        // the newest first.
        if (entry.category == u"log"_s && logs.size() < latestLogCount) {
            logs.append(entry);
        }
        if (artifactPassesFilter(entry, m_filter)) {
            passing.append(entry);
        }
    }
    m_latestLogs.setEntries(std::move(logs));
    m_recentChanges.setEntries(std::move(passing));
}

} // namespace tovrin
