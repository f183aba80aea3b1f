#pragma once

#include <QList>
#include <QString>

namespace tovrin {

class ThemeNotifier;

// One entry of the title bar's "File" menu: the value its action is chosen by and its label.
struct FileMenuEntry
{
    QString value;
    QString label;

    bool operator==(const FileMenuEntry &) const = default;
};

// The texts and choices of the window's title bar and account footer.
class WindowChromeRules final
{
public:
    WindowChromeRules() = delete;

    static const QString kSettingsEntry;
    static const QString kCheckForUpdatesEntry;
    static const QString kFirstTimeSetupEntry;
    static const QString kAboutEntry;

    // "Settings" and "First Time Setup" only while an account is signed in.
    static QList<FileMenuEntry> fileMenuEntries(bool signedIn);
    // The part of the e-mail before the first "@" when the trimmed e-mail is not blank, else
    // "Personal".
    static QString accountDisplayName(const QString &email);
    // The first character of the name in upper case; "T" for an empty name.
    static QString accountInitial(const QString &displayName);
    // The e-mail, "Signed in" when it is empty.
    static QString accountMenuHeader(const QString &email);
    // The name under which the notifier's theme is listed; the first name when none matches.
    static QString currentThemeName(const ThemeNotifier &notifier);
    // "<version> (build <build number>)" of the running program.
    static QString aboutVersionText();
};

} // namespace tovrin
