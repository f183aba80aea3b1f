#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>

namespace tovrin {

// One configured language-model provider of an account. The API key is plain in memory; the
// account configuration stores it protected.
struct LlmProviderConfig
{
    QString id;
    QString providerId;
    QString displayName;
    QString apiKey;
    bool enabled = true;
    QStringList discoveredModels;
    QStringList manualModels;

    // Forgiving: texts are trimmed (numbers and other values by their text form), snake-case
    // aliases are read, a blank id becomes the provider id and a blank name the id; a model list
    // that is not an array is empty and blank entries are dropped.
    static LlmProviderConfig fromJson(const Json &json);
    // The seven keys in field order.
    Json toJson() const;

    bool operator==(const LlmProviderConfig &) const = default;
};

} // namespace tovrin
