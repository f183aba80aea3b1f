#include "models/report_message_support.h"

#include <QRegularExpression>

namespace tovrin {

QString ReportMessageSupport::requiredText(const Json &object, const char *key,
                                           const QString &fallback)
{
    const QString text = textFormOf(object, key).trimmed();
    return text.isEmpty() ? fallback : text;
}

QString ReportMessageSupport::optionalText(const Json &object, const char *key)
{
    return textFormOf(object, key).trimmed();
}

QString ReportMessageSupport::cut(const QString &text, qsizetype max)
{
    if (text.size() <= max) {
        return text;
    }
    qsizetype end = max;
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) {
        --end;
    }
    return text.left(end);
}

QString ReportMessageSupport::limit(const QString &text, qsizetype max, const char *code,
                                    const char *message, std::vector<Json> &notices)
{
    if (text.size() <= max) {
        return text;
    }
    notices.push_back(Json{{"code", code}, {"message", message}});
    return cut(text, max);
}

std::vector<Json> ReportMessageSupport::objectElements(const Json &object, const char *key)
{
    std::vector<Json> result;
    if (!object.is_object()) {
        return result;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return result;
    }
    for (const Json &element : *it) {
        if (element.is_object()) {
            result.push_back(element);
        }
    }
    return result;
}

Json ReportMessageSupport::toArray(const std::vector<Json> &objects)
{
    Json array = Json::array();
    for (const Json &object : objects) {
        array.push_back(object);
    }
    return array;
}

QRegularExpression ReportMessageSupport::pattern(const QString &source)
{
    return QRegularExpression(source, QRegularExpression::CaseInsensitiveOption);
}

} // namespace tovrin
