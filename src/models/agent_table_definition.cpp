/*
 * Converts a table definition to and from its stored JSON object. The name is not written, so a
 * round trip needs the caller to pass the same name back in. Reading returns a definition even for
 * unusable input, and isCreated then tells whether it has a key field.
 */
#include "models/agent_table_definition.h"

namespace tovrin {

Json AgentTableDefinition::toJson() const
{
    Json json = Json::object();
    json["description"] = jsonOrNull(description);
    json["key_field"] = jsonOrNull(keyField);
    json["columns"] = jsonArray(columns);
    json["subscribed_pages"] = jsonArray(subscribedPages);
    return json;
}

AgentTableDefinition AgentTableDefinition::fromJson(const Json &json, const QString &name)
{
    AgentTableDefinition definition;
    definition.name = name;
    definition.description = optionalTextFormOf(json, "description");
    definition.keyField = optionalTextFormOf(json, "key_field");
    if (json.is_object()) {
        const auto columns = json.find("columns");
        if (columns != json.end() && columns->is_array()) {
            for (const Json &column : *columns) {
                // Each element is kept, whatever its type, so column positions match the stored
                // array.
                definition.columns.append(textForm(column));
            }
        }
        const auto pages = json.find("subscribed_pages");
        if (pages != json.end()) {
            definition.subscribedPages = objectElements(*pages);
        }
    }
    return definition;
}

bool AgentTableDefinition::isCreated() const
{
    // Trims only for the test: " id " counts as set and keeps its spaces in keyField.
    return keyField && !keyField->trimmed().isEmpty();
}

} // namespace tovrin
