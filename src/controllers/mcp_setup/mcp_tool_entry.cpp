#include "controllers/mcp_setup/mcp_tool_entry.h"

#include <QStringList>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The object that holds the tool's fields: the "function" object, else the entry itself.
const Json *fieldsOf(const Json &entry)
{
    if (!entry.is_object()) {
        return nullptr;
    }
    const auto function = entry.find("function");
    if (function != entry.end() && function->is_object()) {
        return &*function;
    }
    return &entry;
}

// The text form of the field, or none when it is missing or null.
std::optional<QString> fieldText(const Json &entry, const char *key)
{
    const Json *fields = fieldsOf(entry);
    return fields ? optionalTextFormOf(*fields, key) : std::nullopt;
}

} // namespace

QString toolName(const Json &entry)
{
    return fieldText(entry, "name").value_or(u"Unnamed tool"_s);
}

QString toolDescription(const Json &entry)
{
    return fieldText(entry, "description").value_or(QString()).trimmed();
}

Json toolParameters(const Json &entry)
{
    if (!entry.is_object()) {
        return Json();
    }
    const auto function = entry.find("function");
    if (function != entry.end() && function->is_object()) {
        return function->value("parameters", Json());
    }
    const auto input = entry.find("inputSchema");
    if (input != entry.end()) {
        return *input;
    }
    return entry.value("parameters", Json());
}

QString parameterSummary(const Json &schema)
{
    if (!schema.is_object()) {
        return u"No parameters"_s;
    }
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object() || properties->empty()) {
        return u"No parameters"_s;
    }
    constexpr qsizetype kShown = 3;
    QStringList names;
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        names.append(QString::fromStdString(it.key()));
    }
    if (names.size() <= kShown) {
        return u"Parameters: "_s + names.join(u", "_s);
    }
    // Joined by hand: a property name may itself hold "%1".
    return u"Parameters: "_s + names.first(kShown).join(u", "_s) + u" +"_s
           + QString::number(names.size() - kShown) + u" more"_s;
}

QString formatParameters(const Json &schema)
{
    if (schema.is_null()) {
        return u"No parameter schema reported."_s;
    }
    try {
        // Strict: a text that is not valid UTF-8 cannot be written as JSON.
        return QString::fromStdString(schema.dump(2, ' ', false, Json::error_handler_t::strict));
    } catch (const nlohmann::json::exception &) {
        return textForm(schema);
    }
}

} // namespace tovrin
