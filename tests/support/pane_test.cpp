#include "pane_test.h"

#include "controllers/app_themes.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QPointer>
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
    // Deleting one window can take others with it (a combo box's popup goes with its box).
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        windows.append(widget);
    }
    for (const QPointer<QWidget> &widget : std::as_const(windows)) {
        delete widget.data();
    }
    applyTheme(AppThemes::darkTheme());
    TestEnvironment::TearDown();
}

void PaneTest::applyTheme(const AppTheme &theme)
{
    ui::ThemeStyle(theme).applyToApplication();
}

} // namespace tovrin::test
