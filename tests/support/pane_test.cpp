#include "pane_test.h"

#include "controllers/app_themes.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QWidget>

namespace tovrin::test {

void PaneTest::SetUp()
{
    TestEnvironment::SetUp();
    QCoro::waitFor(signIn());
    applyTheme(AppThemes::darkTheme());
}

void PaneTest::TearDown()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        delete widget;
    }
    applyTheme(AppThemes::darkTheme());
    TestEnvironment::TearDown();
}

void PaneTest::applyTheme(const AppTheme &theme)
{
    ui::ThemeStyle(theme).applyToApplication();
}

} // namespace tovrin::test
