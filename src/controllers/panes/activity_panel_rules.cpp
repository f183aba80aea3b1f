/*
 * Turns one activity event into what its row shows: an icon chosen by type, whether the delegated
 * chip appears, and a line of time and ids. The functions depend only on their arguments and can
 * be called in any order.
 */
#include "controllers/panes/activity_panel_rules.h"

#include "controllers/panes/pane_time_text.h"
#include "models/a2a/activity_event.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

ActivityIconKind activityIconFor(const QString &type)
{
    static const QList<QPair<QString, ActivityIconKind>> kinds{
        {u"sent_work"_s, ActivityIconKind::outgoingArrow},
        {u"failed_to_send_message"_s, ActivityIconKind::errorOutline},
        {u"received_work"_s, ActivityIconKind::incomingArrow},
        {u"queued_work"_s, ActivityIconKind::clock},
        {u"started_work_run"_s, ActivityIconKind::play},
        {u"completed_work_run"_s, ActivityIconKind::checkCircle},
        {u"failed_work_run"_s, ActivityIconKind::warningTriangle},
        {u"dismissed_work"_s, ActivityIconKind::checkMark},
    };
    // Matching is exact and case-sensitive, so "Sent_Work" falls through to the history clock.
    for (const auto &[name, kind] : kinds) {
        if (name == type) {
            return kind;
        }
    }
    return ActivityIconKind::historyClock;
}

bool isDelegatedActivity(const ActivityEvent &event)
{
    // Metadata can be any kind of JSON value, so its kind is checked before find(), and the found
    // value's kind before get_ref(), which throws when the value is not a string.
    if (event.metadata.is_object()) {
        const auto mode = event.metadata.find("coordinationMode");
        if (mode != event.metadata.end() && mode->is_string()) {
            const std::string &text = mode->get_ref<const std::string &>();
            if (text == "delegated" || text == "chat") {
                return true;
            }
        }
    }
    // Also reached when the mode is some other text: mode "direct" with the summary "Delegated
    // Work sent" still gives true.
    return event.summary.contains(u"Delegated Work"_s);
}

QString activityMetaLine(const ActivityEvent &event)
{
    QStringList parts{paneTimeText(event.createdAt)};
    if (event.agent2AgentItemId && !event.agent2AgentItemId->isEmpty()) {
        parts.push_back(*event.agent2AgentItemId);
    }
    if (event.runId && !event.runId->isEmpty()) {
        parts.push_back(*event.runId);
    }
    return parts.join(u"  "_s);
}

} // namespace tovrin
