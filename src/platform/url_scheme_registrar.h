#pragma once

#include <QString>

#include <memory>

namespace tovrin::platform {

// What a URL scheme registration says: links of scheme start programPath.
struct UrlSchemeHandler
{
    QString scheme;      // "tovrinai"
    QString displayName; // "Tovrin AI Studio"
    QString programPath;
};

// Registers the program as the handler of a URL scheme for the current user.
//
// Linux: a desktop entry "<scheme>-url-handler.desktop" in the user's applications folder
// (XDG_DATA_HOME, else ~/.local/share) whose Exec line starts the program with the link, and the
// "x-scheme-handler/<scheme>" default in the user's mimeapps.list (XDG_CONFIG_HOME, else
// ~/.config), where every other line of that shared file stays as it was.
// Windows: the keys below HKEY_CURRENT_USER\Software\Classes\<scheme>.
class UrlSchemeRegistrar
{
public:
    static std::unique_ptr<UrlSchemeRegistrar> create();

    virtual ~UrlSchemeRegistrar() = default;

    // Writes the registration in a fixed order; a failure throws and stops at the failing step,
    // leaving the earlier steps written. Unchanged registrations are not rewritten.
    virtual void registerScheme(const UrlSchemeHandler &handler) = 0;
};

} // namespace tovrin::platform
