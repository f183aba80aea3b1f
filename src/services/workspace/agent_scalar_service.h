#pragma once

#include "models/agent_scalar.h"
#include "models/json_support.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// An agent's published scalars ("data/scalars/<name>.json"): named, timestamped facts that runs
// publish and that pages show. Publishing a value, and opening a page, writes the value's display
// text into the subscribed pages' data through AgentPageService.
//
// Failures are plain exceptions whose messages are written for the model; a refused publish
// writes nothing. Each file is read and rewritten without suspension in between. File-system
// errors reach the caller.
class AgentScalarService final
{
public:
    static AgentScalarService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(AgentScalarService)

    // Every readable scalar, sorted by name; none when there is no folder.
    QCoro::Task<QList<AgentScalar>> listScalars(QString agentId);
    // Writes the description, keeping a published value, its times and the subscriptions.
    QCoro::Task<> defineScalar(QString agentId, QString name, QString description);
    // Stores a number, string, boolean or null with its as-of time (the current time when the
    // as-of is missing, blank or unreadable), then sets it in every subscribed page. Returns one
    // warning per subscription that could not be applied.
    QCoro::Task<QStringList> publishScalar(QString agentId, QString name, Json value,
                                           std::optional<QString> asOf = std::nullopt);
    // Writes the display text of every published scalar subscribed by the page into it.
    QCoro::Task<> notifyPageOpened(QString agentId, QString pageName);
    // Moves the scalar's file to the recycle bin; nothing there does nothing.
    QCoro::Task<> deleteScalar(QString agentId, QString name);
    QCoro::Task<bool> hasAnyScalars(QString agentId);

    // The text a value shows in a page: numbers with digit grouping ("1,234.5"), null as "", other
    // values as their text form. A number whose shortest form has an exponent keeps that form.
    static QString formatDisplayValue(const Json &value);

private:
    AgentScalarService() = default;
};

} // namespace tovrin
