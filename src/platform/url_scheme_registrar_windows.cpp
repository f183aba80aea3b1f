/*
 * Writes the registry entries that make Windows start the program for links of one scheme, under
 * the current user's classes. registerScheme() composes the texts and passes each to
 * setRegistryString(), which opens the key, sets one value and closes the key again. A failure
 * throws at once, so entries written before it stay in place and later ones are not written.
 */
#include "platform/url_scheme_registrar.h"

#include "models/exceptions.h"

#include <windows.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

qint64 hresultOf(LSTATUS status)
{
    // Win32 codes become failure HRESULTs, which are negative: 5 (access denied) gives 0x80070005,
    // that is -2147024891.
    return static_cast<qint64>(HRESULT_FROM_WIN32(static_cast<unsigned long>(status)));
}

// Creates or opens HKEY_CURRENT_USER\<subKey> and sets one REG_SZ value (the default value when
// name is none). The key is closed on every path.
void setRegistryString(HKEY root, const QString &subKey, const std::optional<QString> &name,
                       const QString &data)
{
    HKEY key = nullptr;
    const std::wstring subKeyText = subKey.toStdWString();
    const LSTATUS created =
        RegCreateKeyExW(root, subKeyText.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) {
        throw PlatformException(u"RegCreateKeyEx failed for %1"_s.arg(subKey), hresultOf(created));
    }
    const std::wstring nameText = name ? name->toStdWString() : std::wstring();
    const std::wstring dataText = data.toStdWString();
    // The size is in bytes and must include the terminating null: "abc" is stored as (3 + 1) * 2 =
    // 8 bytes, and an empty text still as 2.
    const LSTATUS set = RegSetValueExW(key, name ? nameText.c_str() : nullptr, 0, REG_SZ,
                                       reinterpret_cast<const BYTE *>(dataText.c_str()),
                                       static_cast<DWORD>((dataText.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
        throw PlatformException(u"RegSetValueEx failed for %1"_s.arg(subKey), hresultOf(set));
    }
}

class WindowsUrlSchemeRegistrar final : public UrlSchemeRegistrar
{
public:
    void registerScheme(const UrlSchemeHandler &handler) override
    {
        const QString base = u"Software\\Classes\\"_s + handler.scheme;
        // The two-argument arg() fills both places in one pass, so the inserted %1 stays literal
        // and the result is "<programPath>" "%1". Windows puts the link in place of that %1; the
        // quotes keep paths with spaces together.
        const QString command = u"\"%1\" \"%2\""_s.arg(handler.programPath, u"%1"_s);
        setRegistryString(HKEY_CURRENT_USER, base, std::nullopt,
                          u"URL:%1 Protocol"_s.arg(handler.displayName));
        // Windows treats the key as a URL scheme because a value of this name is present.
        setRegistryString(HKEY_CURRENT_USER, base, u"URL Protocol"_s, QString());
        setRegistryString(HKEY_CURRENT_USER, base + u"\\DefaultIcon"_s, std::nullopt,
                          handler.programPath);
        setRegistryString(HKEY_CURRENT_USER, base + u"\\shell\\open\\command"_s, std::nullopt,
                          command);
    }
};

} // namespace

std::unique_ptr<UrlSchemeRegistrar> UrlSchemeRegistrar::create()
{
    return std::make_unique<WindowsUrlSchemeRegistrar>();
}

} // namespace tovrin::platform
