#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

// The definition of one data table ("data/tables/<name>.json"): what it holds, the column whose
// value identifies a row and the declared columns. The name is the file's base name and is not
// stored in the file.
struct AgentTableDefinition
{
    QString name;
    std::optional<QString> description;
    // Kept as stored (not trimmed); blank means the table is not fully defined yet.
    std::optional<QString> keyField;
    QStringList columns;
    // Page subscriptions, carried through unchanged; each a JSON object.
    std::vector<Json> subscribedPages;

    // "description", "key_field", "columns", "subscribed_pages", in that order.
    Json toJson() const;
    // Forgiving: values are read by their text form, a missing or null one gives none, a
    // "columns" or "subscribed_pages" that is not a list gives an empty one. Never throws.
    static AgentTableDefinition fromJson(const Json &json, const QString &name);

    // Whether the key field is set (present and not blank).
    bool isCreated() const;

    friend bool operator==(const AgentTableDefinition &, const AgentTableDefinition &) = default;
};

} // namespace tovrin
