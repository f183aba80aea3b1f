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
    // Only windows of their own: a combo box's popup is a top-level widget too, and goes with
    // its combo box.
    QList<QPointer<QWidget>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->parentWidget()) {
            windows.append(widget);
        }
    }
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        delete window.data();
    }
    applyTheme(AppThemes::darkTheme());
    TestEnvironment::TearDown();
}

void PaneTest::applyTheme(const AppTheme &theme)
{
    ui::ThemeStyle(theme).applyToApplication();
}

} // namespace tovrin::test
