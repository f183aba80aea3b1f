#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovrin {

// A static HTML report from a model reply ("type" "text/html"): the style blocks and body of the
// fragment, up to ten sources, and notices of what was cut.
struct HtmlReportMessage
{
    static constexpr QStringView kType = u"text/html";

    QString title;
    QString summary;
    // The style blocks first, then the body content.
    QString html;
    // Objects with "title" and, when not empty, "uri", "description" and "kind".
    std::vector<Json> sources;
    // {"code", "message"} objects: what normalize cut, then the notices the model supplied.
    std::vector<Json> notices;
    QString fallbackText;

    // Applies defaults and limits to the object a model wrote and checks that the HTML is static:
    // no scripts, embedded content, event handlers, unsafe URLs, remote assets or unsafe CSS.
    // Throws FormatException with the reason when the report is refused.
    static HtmlReportMessage normalize(const Json &object);
    // The stored payload; "summary", "sources" and "notices" only when not empty.
    Json toJson() const;
    // Reads a stored payload without checking it again; never throws.
    static HtmlReportMessage fromJson(const Json &json);

    friend bool operator==(const HtmlReportMessage &, const HtmlReportMessage &) = default;
};

} // namespace tovrin
