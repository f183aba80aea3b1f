#include "ui/settings/auth_profiles_section.h"

#include "controllers/settings/settings_dialog_controller.h"
#include "pane_test.h"
#include "scripted_settings_services.h"
#include "ui/settings/auth_profile_row.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pill.h"
#include "wait.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AuthProfilesSectionTest : public test::PaneTest
{
protected:
    test::ScriptedSettingsServices fakes;
};

TEST_F(AuthProfilesSectionTest, TheRowFollowsTypingWhileTheFieldKeepsItsBlanks)
{
    SettingsDialogController dialog(fakes.services(), u"Dark"_s, nullptr);
    auto *section = new AuthProfilesSection(dialog.authProfiles());
    section->resize(900, 600);
    section->show();
    EXPECT_TRUE(section->emptyText()->isVisible());
    EXPECT_TRUE(section->noSelectionText()->isVisible());
    EXPECT_FALSE(section->removeButton()->isEnabled());

    QTest::mouseClick(section->addButton(), Qt::LeftButton);
    ASSERT_EQ(section->rows().size(), 1);
    EXPECT_FALSE(section->emptyText()->isVisible());
    EXPECT_TRUE(section->detailsTitle()->isVisible());
    EXPECT_EQ(section->nameField()->text(), u"Auth Profile 1"_s);
    EXPECT_EQ(section->envKeyField()->text(), u"API_TOKEN"_s);
    EXPECT_EQ(section->kindChoice()->currentData().toString(), u"bearer_token"_s);
    EXPECT_EQ(section->secretField()->echoMode(), QLineEdit::Password);

    section->nameField()->clear();
    section->nameField()->setFocus();
    QTest::keyClicks(section->nameField(), u"  GitHub  "_s);
    EXPECT_EQ(section->rows().first()->titleLabel()->text(), u"  GitHub  "_s);
    EXPECT_EQ(section->nameField()->text(), u"  GitHub  "_s);
    EXPECT_EQ(section->nameField()->cursorPosition(), 10);

    // A trimmed field keeps what was typed while the profile holds the trimmed value.
    QTest::keyClicks(section->idField(), u" x"_s);
    EXPECT_EQ(section->idField()->text(), u"auth_1 x"_s);
    EXPECT_EQ(section->rows().first()->detailLabel()->text(), u"auth_1 x | bearer_token"_s);
    section->secretField()->setFocus();
    QTest::keyClicks(section->secretField(), u"abcdefghij"_s);
    EXPECT_EQ(section->rows().first()->chip()->text(), u"ab••••ij"_s);

    section->kindChoice()->setCurrentIndex(2);
    Q_EMIT section->kindChoice()->activated(2);
    EXPECT_EQ(dialog.authProfiles().selectedAuthProfile()->kind, u"basic_auth"_s);

    QTest::mouseClick(section->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(section->rows().isEmpty());
    EXPECT_TRUE(section->emptyText()->isVisible());
    EXPECT_TRUE(section->noSelectionText()->isVisible());
}

} // namespace
} // namespace tovrin::ui
