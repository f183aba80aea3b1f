#pragma once

#include "models/json_support.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

class QRegularExpression;

namespace tovrin {

// Text rules shared by the three report records. Lengths count UTF-16 code units.
class ReportMessageSupport final
{
public:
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
    // The elements of the list at key that are objects, copied whole; a non-list gives none.
    static std::vector<Json> objectElements(const Json &object, const char *key);
    // A list of objects as a JSON array.
    static Json toArray(const std::vector<Json> &objects);
    // Case-insensitive pattern without multi-line, dot-all or Unicode modes.
    static QRegularExpression pattern(const QString &source);
};

} // namespace tovrin
