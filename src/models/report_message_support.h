#pragma once

#include "models/json_support.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <vector>

class QRegularExpression;

namespace tovrin {

// Text rules and payload parts shared by the three report records. Lengths count UTF-16 code
// units.
class ReportMessageSupport final
{
public:
    static constexpr qsizetype kTitleLimit = 120;
    static constexpr qsizetype kFallbackLimit = 2000;

    // The value at key as text and trimmed; absent, null or blank gives fallback.
    static QString requiredText(const Json &object, const char *key, const QString &fallback);
    // The value at key as text and trimmed; absent or null gives "".
    static QString optionalText(const Json &object, const char *key);
    // The first max code units of text. A surrogate pair that the cut would split is dropped
    // whole, so a cut never leaves half a character.
    static QString cut(const QString &text, qsizetype max);
    // Cuts text to max and appends {code, message} to notices when it was longer.
    static QString limit(const QString &text, qsizetype max, const char *code, const char *message,
                         std::vector<Json> &notices);

    // "title" as required text (fallback when blank), limited to kTitleLimit.
    static QString normalizeTitle(const Json &object, const QString &fallback,
                                  std::vector<Json> &notices);
    // "fallbackText" as required text (fallback when blank), limited to kFallbackLimit.
    static QString normalizeFallbackText(const Json &object, const QString &fallback,
                                         std::vector<Json> &notices);
    // The object elements of the list at "notices"; anything else gives none.
    static std::vector<Json> notices(const Json &object);
    // The notices normalize made, followed by those the model supplied in object.
    static std::vector<Json> withSuppliedNotices(std::vector<Json> cutNotices, const Json &object);

    // The head of a stored payload: "type", "version" 1 and "title".
    static Json payloadHead(QStringView type, const QString &title);
    // Ends a stored payload: "notices" when not empty, then "fallbackText".
    static void finishPayload(Json &payload, const std::vector<Json> &notices,
                              const QString &fallbackText);

    // Case-insensitive pattern without multi-line, dot-all or Unicode modes.
    static QRegularExpression pattern(const QString &source);
};

} // namespace tovrin
