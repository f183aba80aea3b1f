#pragma once

#include <QSet>
#include <QString>

#include <utility>

namespace tovrin {

// The incoming items whose run is in progress in this process, from the run's start until it has
// settled the item. Reconciliation leaves them alone: before its execution session exists, or
// between the session's end and the run's own settlement, such an item looks orphaned on disk.
// Process-wide; nothing is registered at start-up.
class IncomingRunRegistry final
{
public:
    static IncomingRunRegistry &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(IncomingRunRegistry)

    void registerRun(const QString &agentId, const QString &itemId);
    void unregisterRun(const QString &agentId, const QString &itemId);
    bool isInProgress(const QString &agentId, const QString &itemId) const;

private:
    IncomingRunRegistry() = default;

    QSet<std::pair<QString, QString>> m_items;
};

} // namespace tovrin
