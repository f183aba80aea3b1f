#pragma once

#include "models/app_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Loads and saves the active account's "account_config.toml". Keeps no state: every operation
// reads or writes the file afresh, at the path AppPaths gives for the active account.
class AppConfigService final
{
public:
    AppConfigService() = default;

    // The account's configuration; never fails. A missing file gives the defaults silently; an
    // unreadable one is logged and the defaults are used. A legacy "account_config.json" with an
    // agents root is migrated once: saved as the TOML file and returned as read.
    QCoro::Task<AppConfig> loadOrDefault();
    // Normalises the providers, models and defaults and writes the whole file, creating its
    // folder and the agents root. A file there that cannot be decoded is first kept beside it
    // as "account_config.toml.corrupt-<UTC ms>". Throws StateError without an active account; a key
    // that cannot be protected, or a failing write, throws and leaves the file as it was.
    QCoro::Task<> saveConfig(AppConfig config);
    // False without an active account, else whether "account_config.toml" exists.
    QCoro::Task<bool> configExists();

    // The restricted line format of the file: comments, blank lines and lines whose value is
    // neither a bare true/false nor a quoted text are skipped; camel-case aliases are read; API
    // keys are unprotected. None when no line holds a value. No file access.
    static std::optional<AppConfig> decodeToml(const QString &text);
    // The thirteen lines of the file, each ended by a line feed, with the API keys protected
    // (a failed protection throws).
    static QString encodeToml(const AppConfig &config);

    // The account configuration path of AppPaths; empty without an active account.
    QString configPath() const;
    // "account_config.json" beside the configuration file; empty without an active account.
    QString legacyConfigPath() const;
    // <data root>/a/<account key>/agents when the bootstrap file names an account, else
    // <data root>/agents.
    QString defaultAgentsRootPath() const;
    QString appDataRootPath() const;

private:
    // The configuration in a file's bytes; none when it holds no agents root. Bytes that are not
    // UTF-8 throw.
    static std::optional<AppConfig> decodeConfigFile(const QByteArray &bytes, const QString &path);
    std::optional<AppConfig> loadConfigFile(const QString &path) const;
    // A file that cannot be decoded (not UTF-8, not one readable line), so that what is being
    // saved was not built from it, is kept beside it as "<name>.corrupt-<UTC milliseconds>".
    static void keepUndecodableFileAside(const QString &path);
    // The legacy "account_config.json": blank text is an empty object, anything but an object
    // throws FormatException.
    static AppConfig decodeLegacyJson(const QString &text);
};

} // namespace tovrin
