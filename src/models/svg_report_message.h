#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <vector>

namespace tovrin {

// An inline SVG image from a model reply ("type" "image/svg+xml").
struct SvgReportMessage
{
    static constexpr QStringView kType = u"image/svg+xml";

    QString title;
    QString svg;
    // {"code", "message"} objects: what normalize cut, then the notices the model supplied.
    std::vector<Json> notices;
    QString fallbackText;

    // Applies defaults and limits and checks that the image is self-contained: an <svg> element,
    // no scripts or embedded content, no event handlers, no unsafe or remote references.
    // Throws FormatException with the reason when the image is refused.
    static SvgReportMessage normalize(const Json &object);
    // The stored payload; "notices" only when not empty.
    Json toJson() const;
    // Reads a stored payload without checking it again; never throws.
    static SvgReportMessage fromJson(const Json &json);

    friend bool operator==(const SvgReportMessage &, const SvgReportMessage &) = default;
};

} // namespace tovrin
