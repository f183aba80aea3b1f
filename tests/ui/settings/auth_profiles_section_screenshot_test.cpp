#include "controllers/app_themes.h"
#include "pane_test.h"
#include "scripted_settings_services.h"
#include "services/config/app_config_service.h"
#include "services/config/auth_service.h"
#include "ui/settings/auth_profile_row.h"
#include "ui/settings/auth_profiles_section.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/pill.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AuthProfilesScreenshotTest : public test::PaneTest
{
};

TEST_F(AuthProfilesScreenshotTest, TwoProfilesOneSelected)
{
    AppConfigService config;
    AppConfig stored = QCoro::waitFor(config.loadOrDefault());
    stored.agentsRootPath = agentsRoot();
    stored.featureFlags.insert(u"authentication_profiles"_s, true);
    QCoro::waitFor(config.saveConfig(stored));
    AuthProfile github;
    github.id = u"github"_s;
    github.name = u"GitHub token"_s;
    github.secret = u"ghp_abcdefghijklmnop"_s;
    github.envKey = u"GITHUB_TOKEN"_s;
    AuthProfile jira;
    jira.id = u"jira"_s;
    jira.name = u"Jira basic"_s;
    jira.kind = u"basic_auth"_s;
    jira.username = u"ops@example.com"_s;
    jira.secret = u"pw"_s;
    jira.notes = u"Service account for the ticket bridge."_s;
    QCoro::waitFor(AuthService::instance().saveProfiles({github, jira}));

    test::ScriptedSettingsServices fakes;
    SettingsDialogServices services = fakes.services();
    services.authProfiles = SettingsDialogServices::productAuthProfiles();
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1600, 1100));
    QCoro::Task<> shown = showSettingsDialog(window, std::move(services), {}, {}, u"Dark"_s);
    SettingsDialog *dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = qobject_cast<SettingsDialog *>(ModalDialog::openIn(window));
        return dialog && dialog->controller().authProfiles().authProfiles().size() == 2
               && !dialog->controller().authProfiles().authBusy();
    }));
    QTest::mouseClick(dialog->navRow(SettingsSection::auth), Qt::LeftButton);
    auto *section = qobject_cast<AuthProfilesSection *>(dialog->page(SettingsSection::auth));
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->rows().size(), 2);
    QTest::mouseClick(section->rows().at(1), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"settings_auth_profiles"_s).toStdString());

    for (const AuthProfileRow *row : section->rows()) {
        EXPECT_TRUE(shot.shows(row));
        EXPECT_TRUE(shot.shows(row->chip()));
        EXPECT_TRUE(shot.shows(row->titleLabel()));
    }
    EXPECT_TRUE(section->rows().at(1)->isSelected());
    EXPECT_EQ(section->rows().at(1)->chip()->text(), u"••••••"_s);
    EXPECT_TRUE(shot.shows(section->detailsTitle()));
    for (const QWidget *field : {static_cast<const QWidget *>(section->idField()),
                                 static_cast<const QWidget *>(section->nameField()),
                                 static_cast<const QWidget *>(section->kindChoice()),
                                 static_cast<const QWidget *>(section->usernameField()),
                                 static_cast<const QWidget *>(section->secretField()),
                                 static_cast<const QWidget *>(section->headerNameField()),
                                 static_cast<const QWidget *>(section->envKeyField()),
                                 static_cast<const QWidget *>(section->notesField())}) {
        EXPECT_TRUE(shot.shows(field)) << field->objectName().toStdString();
    }
    EXPECT_EQ(section->usernameField()->text(), u"ops@example.com"_s);

    dialog->cancel();
    EXPECT_TRUE(test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown.isReady();
    }));
}

} // namespace
} // namespace tovrin::ui
