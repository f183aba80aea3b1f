#pragma once

#include "controllers/app_theme.h"

#include <QObject>

namespace tovrin {

// Holds the theme in force and tells the views when it changes. The choice is not stored: every
// run starts with the dark theme.
class ThemeNotifier final : public QObject
{
    Q_OBJECT

public:
    explicit ThemeNotifier(QObject *parent = nullptr);

    const AppTheme &theme() const { return m_theme; }
    // Stores the theme and notifies, also when it is the theme already in force.
    void setTheme(const AppTheme &theme);

Q_SIGNALS:
    void themeChanged();

private:
    AppTheme m_theme;
};

} // namespace tovrin
