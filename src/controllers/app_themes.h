#pragma once

#include "controllers/app_theme.h"

#include <QList>
#include <QPair>
#include <QString>

namespace tovrin {

// The studio's two themes and their names as the settings offer them.
class AppThemes final
{
public:
    static const AppTheme &lightTheme();
    static const AppTheme &darkTheme();
    // "Light" then "Dark", in the order the settings list them.
    static const QList<QPair<QString, AppTheme>> &themes();
    // The name under which the theme is listed; the first name when none matches.
    static QString nameOf(const AppTheme &theme);
    // The theme listed under name, none for an unknown name.
    static const AppTheme *find(const QString &name);
};

} // namespace tovrin
