#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace tovrin {

// One HTML page of an agent ("pages/<name>.html") as listed or loaded: its name (the file's base
// name), the full path of the file and the data of its "__data__" script element.
struct AgentPage
{
    QString name;
    QString path;
    // Always a JSON object; empty when the page has no readable data.
    Json data = Json::object();

    friend bool operator==(const AgentPage &, const AgentPage &) = default;
};

} // namespace tovrin
