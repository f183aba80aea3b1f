#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovrin {

// One built-in capability a user can select for an agent: its tool names (in insertion order,
// without duplicates) and the schemas it offers the model.
struct BuiltInCapabilityDefinition
{
    QString key;
    QString label;
    QString description;
    QStringList toolNames;
    std::vector<Json> toolSchemas;
};

} // namespace tovrin
