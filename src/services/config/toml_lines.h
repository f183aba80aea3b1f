#pragma once

#include "models/json_support.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The restricted "key = value" line format of the configuration files. Lines are split at line
// feeds (a carriage return before one is dropped) and trimmed; empty lines, "#" comments and lines
// without "=" are skipped. Values: bare true/false, a single-quoted text with '' for an apostrophe,
// a double-quoted text with \" and \\ escapes; with keepJsonObjects, also a JSON object. Any other
// value skips its line; a later line with the same key replaces an earlier one.
class TomlLines final
{
public:
    using Values = QHash<QString, Json>;

    static Values decode(const QString &text, bool keepJsonObjects);
    // The value of the first key of keys that is present.
    static std::optional<Json> firstPresent(const Values &values, const QStringList &keys);
    // A single-quoted text with every apostrophe doubled. Throws ArgumentError for a text holding a
    // line feed, which the format cannot carry.
    static QString quote(const QString &text);
};

} // namespace tovrin
