#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

// The knowledge base that all agents share: append-only JSON Lines event logs under
// "<agents root>/kb", one file per kind ("incoming" or "curated") and section. Follows the agents
// root of the signed-in account at every call. Process-wide, created on first use.
class KnowledgeBaseService final
{
public:
    static KnowledgeBaseService &instance();
    static void resetInstance();
    Q_DISABLE_COPY_MOVE(KnowledgeBaseService)

    // Appends one compact line: "published_by", "published_at" (UTC, milliseconds), then the
    // event's own fields in order (its own "published_by" and "published_at" are dropped).
    // Throws Exception for a bad section or kind, before anything is written, ArgumentError for
    // an event that is not a JSON object; file-system errors propagate.
    QCoro::Task<> publishToKb(QString publisherAgentId, QString kind, QString section, Json event);
    // The events of a section that match every entry of the filter, in file order; a section
    // never published gives none. Blank, malformed and non-object lines are skipped. Throws as
    // publishToKb, and ArgumentError for a filter that is not a JSON object.
    QCoro::Task<std::vector<Json>> queryKb(QString kind, QString section,
                                           std::optional<Json> filter = std::nullopt);

private:
    KnowledgeBaseService() = default;

    static QString eventLogFile(const QString &kind, const QString &section);
    static QString validateSection(const QString &section);
    static bool matchesFilter(const Json &event, const Json &filter);
};

} // namespace tovrin
