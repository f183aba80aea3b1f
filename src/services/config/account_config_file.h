#pragma once

#include "models/app_config.h"

#include <QString>

#include <optional>

namespace tovrin {

// The text of "account_config.toml": a restricted line format of one "key = value" per line.
// No file access; the API keys are protected on the way out and unprotected on the way in.
class AccountConfigFile final
{
public:
    AccountConfigFile() = delete;

    // Comments, blank lines and lines whose value is neither a bare true/false nor a quoted text
    // are skipped; camel-case aliases are read; API keys are unprotected. None when no line holds
    // a value.
    static std::optional<AppConfig> decode(const QString &text);
    // The thirteen lines of the file, each ended by a line feed, with the API keys protected
    // (a failed protection throws).
    static QString encode(const AppConfig &config);

    // Turns the stored (protected) API keys of config into plain text.
    static void unprotectKeys(AppConfig &config);
};

} // namespace tovrin
