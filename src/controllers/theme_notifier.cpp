/*
 * Keeps one theme and replaces it before signalling, so slots that call theme() read the new one.
 */
#include "controllers/theme_notifier.h"

#include "controllers/app_themes.h"

namespace tovrin {

ThemeNotifier::ThemeNotifier(QObject *parent)
    : QObject(parent)
    , m_theme(AppThemes::darkTheme())
{
}

void ThemeNotifier::setTheme(const AppTheme &theme)
{
    m_theme = theme;
    Q_EMIT themeChanged();
}

} // namespace tovrin
