/*
 * Supplies the menu entries and the account, theme and version texts as functions of their
 * arguments, apart from the version text, which reads the current build settings. The entry values
 * defined here are the ones WindowChromeController compares against when an entry is chosen.
 */
#include "controllers/home/window_chrome_rules.h"

#include "controllers/app_themes.h"
#include "controllers/theme_notifier.h"
#include "models/ecma_text.h"
#include "platform/build_settings.h"

using namespace Qt::StringLiterals;

namespace tovrin {

const QString WindowChromeRules::kSettingsEntry = u"__settings__"_s;
const QString WindowChromeRules::kCheckForUpdatesEntry = u"__check_for_updates__"_s;
const QString WindowChromeRules::kFirstTimeSetupEntry = u"__first_time_setup__"_s;
const QString WindowChromeRules::kAboutEntry = u"__about__"_s;

QList<FileMenuEntry> WindowChromeRules::fileMenuEntries(bool signedIn)
{
    QList<FileMenuEntry> entries;
    if (signedIn) {
        entries.append({kSettingsEntry, u"Settings"_s});
    }
    entries.append({kCheckForUpdatesEntry, u"Check for Updates"_s});
    if (signedIn) {
        entries.append({kFirstTimeSetupEntry, u"First Time Setup"_s});
    }
    entries.append({kAboutEntry, u"About Tovrin AI Studio"_s});
    return entries;
}

QString WindowChromeRules::accountDisplayName(const QString &email)
{
    if (EcmaText::trimmed(email).isEmpty()) {
        return u"Personal"_s;
    }
    const qsizetype at = email.indexOf(u'@');
    return at < 0 ? email : email.left(at);
}

QString WindowChromeRules::accountInitial(const QString &displayName)
{
    return displayName.isEmpty() ? u"T"_s : displayName.left(1).toUpper();
}

QString WindowChromeRules::accountMenuHeader(const QString &email)
{
    // Tests for empty, not blank: an e-mail of spaces is returned as it is, while
    // accountDisplayName() gives "Personal" for it.
    return email.isEmpty() ? u"Signed in"_s : email;
}

QString WindowChromeRules::currentThemeName(const ThemeNotifier &notifier)
{
    return AppThemes::nameOf(notifier.theme());
}

QString WindowChromeRules::aboutVersionText()
{
    const platform::BuildSettings &build = platform::BuildSettings::current();
    return build.appVersion + u" (build "_s + build.buildNumber + u")"_s;
}

} // namespace tovrin
