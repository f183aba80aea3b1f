#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovrin {

// A Markdown report from a model reply ("type" "text/markdown"). The Markdown is not checked for
// content; the renderer turns it into HTML.
struct MarkdownReportMessage
{
    static constexpr QStringView kType = u"text/markdown";

    QString title;
    QString markdown;
    // {"code", "message"} objects: what normalize cut, then the notices the model supplied.
    std::vector<Json> notices;
    QString fallbackText;

    // Applies defaults and limits; throws FormatException when the Markdown is empty.
    static MarkdownReportMessage normalize(const Json &object);
    // The stored payload; "notices" only when not empty.
    Json toJson() const;
    // Reads a stored payload without checking it again; never throws.
    static MarkdownReportMessage fromJson(const Json &json);

    friend bool operator==(const MarkdownReportMessage &, const MarkdownReportMessage &) = default;
};

} // namespace tovrin
