#include "first_time_settings_page_fixture.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/widgets/pill.h"
#include "widget_screenshot.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using FirstTimeSettingsPageScreenshotTest = test_support::FirstTimeSettingsPageFixture;

TEST_F(FirstTimeSettingsPageScreenshotTest, TheLocalProviderWithTheModelMissing)
{
    test::WidgetScreenshot shot(window, QSize(1100, 980));
    FirstTimeSettingsPage *page = openPage();
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"first_time_setup_model_missing"_s).toStdString());

    EXPECT_EQ(page->providerChoice()->currentText(), u"Ollama (Local)"_s);
    for (const QWidget *part : {static_cast<const QWidget *>(page->title()),
                                static_cast<const QWidget *>(page->providerCard()),
                                static_cast<const QWidget *>(page->installationCard()),
                                static_cast<const QWidget *>(page->modelCard()),
                                static_cast<const QWidget *>(page->installationBadge()),
                                static_cast<const QWidget *>(page->modelBadge()),
                                static_cast<const QWidget *>(page->downloadButton()),
                                static_cast<const QWidget *>(page->saveButton()),
                                static_cast<const QWidget *>(page->cancelButton())}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    EXPECT_EQ(page->providerBadge()->text(), u"Required"_s);
    EXPECT_EQ(page->installationBadge()->text(), u"Ready to continue"_s);
    EXPECT_EQ(page->modelBadge()->text(), u"Needs Setup"_s);
    EXPECT_EQ(page->downloadButton()->text(), u"Download Model"_s);
    EXPECT_TRUE(page->downloadButton()->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_EQ(page->saveButton()->objectName(), u"setup.save"_s);
    EXPECT_FALSE(page->installButton()->isVisible());
    // The cards stand one under the other.
    EXPECT_LT(shot.rectOf(page->providerCard()).bottom(),
              shot.rectOf(page->installationCard()).top());
    EXPECT_LT(shot.rectOf(page->installationCard()).bottom(), shot.rectOf(page->modelCard()).top());
}

} // namespace
} // namespace tovrin::ui
