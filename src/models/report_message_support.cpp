/*
 * Reads text fields out of report objects, shortens those that are too long and builds the common
 * parts of a stored payload. A normalizing caller passes one notices list through normalizeTitle
 * and normalizeFallbackText, which append to it when they cut, and then joins it with the supplied
 * notices. For storing, payloadHead starts the object, the caller adds its own content and
 * finishPayload closes it. No state is kept between calls.
 */
#include "models/report_message_support.h"

#include <QRegularExpression>

namespace tovrin {

QString ReportMessageSupport::requiredText(const Json &object, const char *key,
                                           const QString &fallback)
{
    const QString text = textFormOf(object, key).trimmed();
    // The fallback is returned as given, without trimming. A value of only spaces counts as empty
    // and selects it.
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
    // Reading at(end) is in range because text is longer than max here. With max 120 and a pair at
    // indexes 119 and 120, end drops to 119.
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

QString ReportMessageSupport::normalizeTitle(const Json &object, const QString &fallback,
                                             std::vector<Json> &notices)
{
    // The fallback passes through the limit too, so an overlong one is cut and reported like a
    // supplied title.
    return limit(requiredText(object, "title", fallback), kTitleLimit, "title_truncated",
                 "Title limited to 120 characters.", notices);
}

QString ReportMessageSupport::normalizeFallbackText(const Json &object, const QString &fallback,
                                                    std::vector<Json> &notices)
{
    return limit(requiredText(object, "fallbackText", fallback), kFallbackLimit,
                 "fallback_text_truncated", "Fallback text limited to 2000 characters.", notices);
}

std::vector<Json> ReportMessageSupport::notices(const Json &object)
{
    return objectElements(arrayOr(object, "notices"));
}

std::vector<Json> ReportMessageSupport::withSuppliedNotices(std::vector<Json> cutNotices,
                                                            const Json &object)
{
    // The list returned here is a temporary copy, so its elements can be moved out without
    // touching object.
    for (Json &notice : notices(object)) {
        cutNotices.push_back(std::move(notice));
    }
    return cutNotices;
}

Json ReportMessageSupport::payloadHead(QStringView type, const QString &title)
{
    Json payload = Json::object();
    payload["type"] = type.toString();
    payload["version"] = 1;
    payload["title"] = title;
    return payload;
}

void ReportMessageSupport::finishPayload(Json &payload, const std::vector<Json> &notices,
                                         const QString &fallbackText)
{
    // An empty list leaves the key out, which notices() reads back as no notices.
    if (!notices.empty()) {
        payload["notices"] = jsonArray(notices);
    }
    payload["fallbackText"] = fallbackText;
}

QRegularExpression ReportMessageSupport::pattern(const QString &source)
{
    return QRegularExpression(source, QRegularExpression::CaseInsensitiveOption);
}

} // namespace tovrin
