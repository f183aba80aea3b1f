/*
 * Finds, reads and writes the small TOML record of the active account, and works out the data root
 * that other path code builds on. Reading runs from configPath() through decodeToml() inside
 * loadSync(), which both public loaders share; saving trims, encodes and writes in one step.
 * Nothing is cached, so each load goes back to the disk. The task-returning methods do their file
 * work synchronously and never suspend.
 */
#include "services/config/app_bootstrap_config_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/path_style.h"
#include "services/config/app_launch_options.h"
#include "services/config/toml_lines.h"

#include <QDir>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcBootstrap, "tovrin.config")

} // namespace

QString AppBootstrapConfigService::resolveAppDataRootPath()
{
    const AppLaunchOptions &options = AppLaunchOptions::current();
    if (options.appDataRoot && !options.appDataRoot->trimmed().isEmpty()) {
        // The option names the data root itself, so the product folder added at the end of this
        // method is not appended to it.
        return PathStyle::toNative(*options.appDataRoot).trimmed();
    }
    QString base;
    // A variable that is set but blank is passed over like an unset one; with all three blank,
    // base stays empty for the fallbacks below.
    for (const char *name : {"LOCALAPPDATA", "APPDATA", "HOME"}) {
        base = qEnvironmentVariable(name).trimmed();
        if (!base.isEmpty()) {
            break;
        }
    }
    // HOME set to blank text skips USERPROFILE and leads straight to the working folder.
    if (base.isEmpty() && !qEnvironmentVariableIsSet("HOME")) {
        base = qEnvironmentVariable("USERPROFILE").trimmed();
    }
    if (base.isEmpty()) {
        base = QDir::toNativeSeparators(QDir::currentPath());
    }
    return PathStyle::join(base, u"TovrinAIStudio"_s);
}

QString AppBootstrapConfigService::configPath()
{
    const AppLaunchOptions &options = AppLaunchOptions::current();
    if (options.bootstrapConfigPath) {
        return *options.bootstrapConfigPath;
    }
    return PathStyle::join(resolveAppDataRootPath(), u"app_config.toml"_s);
}

std::optional<AppBootstrapConfig> AppBootstrapConfigService::decodeToml(const QString &text)
{
    const TomlLines::Values values = TomlLines::decode(text, true);
    if (values.isEmpty()) {
        return std::nullopt;
    }
    const auto textOf = [&](const QStringList &keys) {
        const auto value = TomlLines::firstPresent(values, keys);
        return value ? textForm(*value).trimmed() : QString();
    };
    // Text with some other value but neither of these keys still decodes, to a record with two
    // empty fields; none is returned just for text without a single value.
    AppBootstrapConfig config;
    config.activeAccountUid =
        textOf({u"active_account_uid"_s, u"activeAccountUid"_s, u"account_uid"_s, u"accountUid"_s});
    config.activeAccountEmail = textOf({u"active_account_email"_s, u"activeAccountEmail"_s,
                                        u"account_email"_s, u"accountEmail"_s});
    return config;
}

QString AppBootstrapConfigService::encodeToml(const AppBootstrapConfig &config)
{
    return u"active_account_uid = "_s + TomlLines::quote(config.activeAccountUid) + u'\n'
           + u"active_account_email = "_s + TomlLines::quote(config.activeAccountEmail) + u'\n';
}

AppBootstrapConfig AppBootstrapConfigService::loadSync()
{
    const QString path = configPath();
    try {
        const std::optional<QString> text = FileIo::readUtf8IfExists(path);
        if (!text) {
            return {};
        }
        // A missing file and a file without values both end as the empty record and log nothing.
        return decodeToml(*text).value_or(AppBootstrapConfig{});
    } catch (const std::exception &error) {
        qCWarning(lcBootstrap).noquote()
            << u"Failed to load bootstrap config from %1: %2"_s.arg(path, errorText(error));
        return {};
    }
}

QCoro::Task<AppBootstrapConfig> AppBootstrapConfigService::loadOrDefault()
{
    co_return loadSync();
}

QString AppBootstrapConfigService::loadActiveAccountUidSync()
{
    return loadSync().activeAccountUid.trimmed();
}

QCoro::Task<> AppBootstrapConfigService::saveConfig(AppBootstrapConfig config)
{
    config.activeAccountUid = config.activeAccountUid.trimmed();
    config.activeAccountEmail = config.activeAccountEmail.trimmed();
    FileIo::writeTextAtomic(configPath(), encodeToml(config));
    co_return;
}

} // namespace tovrin
