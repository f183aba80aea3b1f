/*
 * Drives SkillPanelController against skill files in a test folder and checks both the panel's
 * state and the bytes on disk. A test gives the panel an agent, a skill name and optionally a
 * KeptEdits entry through setInputs, sets text, then awaits save. Outcomes arrive through two
 * callbacks that append to lists in the fixture. Those lists accumulate over a whole test, so
 * expectations look at the last entry or the total size.
 */
#include "controllers/panes/skill_panel_controller.h"

#include "coro_test.h"
#include "models/timestamp.h"
#include "services/agents/skill_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

std::shared_ptr<Agent> makeAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
}

class SkillPanelControllerTest : public test::TestEnvironment
{
protected:
    // The callbacks capture the fixture, so a panel must not outlive the test that made it.
    std::unique_ptr<SkillPanelController> makePanel()
    {
        return std::make_unique<SkillPanelController>(
            AppPaths::instance(), [this](const QString &m) { statuses.append(m); },
            [this](const QString &m) { errors.append(m); });
    }

    QStringList statuses;
    QStringList errors;
};

CORO_TEST_F(SkillPanelControllerTest, SavesValidTextsAndRefusesBadFrontMatter)
{
    // Windows line endings make the later file comparison prove that saving leaves them as they
    // are.
    const QString valid = SkillService::skeleton(u"Report"_s).replace(u"\n"_s, u"\r\n"_s);
    auto panel = makePanel();
    // A missing skill opens empty and is created by saving a valid text.
    panel->setInputs(makeAgent(u"a1"_s), u"Weekly:Report"_s, nullptr);
    EXPECT_EQ(panel->text(), QString());
    EXPECT_EQ(panel->loadedName(), u"Weekly:Report"_s);
    panel->setText(valid);
    co_await panel->save();
    EXPECT_EQ(statuses, QStringList{u"Saved Weekly:Report"_s});
    // The colon turns into an underscore in the file name, while messages keep the name as given.
    EXPECT_EQ(readUnderAgents(u"a1/skills/Weekly_Report.md"_s), valid);

    const struct
    {
        const char *name;
        QString text;
        QString error;
    } refused[] = {
        {"blank line first", u"\n"_s + valid,
         u"Failed to save Weekly:Report: YAML front matter must be at the top of the file."_s},
        {"no version", QString(valid).remove(u"version: 1.0.0\r\n"_s),
         u"Failed to save Weekly:Report: Missing required field: version"_s},
    };
    // A refused save must leave both the typed text and the earlier file as they were.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        panel->setText(c.text);
        co_await panel->save();
        EXPECT_EQ(errors.last(), c.error);
        EXPECT_EQ(panel->text(), c.text);
        EXPECT_FALSE(panel->isSaving());
        EXPECT_EQ(readUnderAgents(u"a1/skills/Weekly_Report.md"_s), valid);
    }
    EXPECT_EQ(statuses.size(), 1);

    // Another failure names the error's text form.
    putUnderAgents(u"a1/skills/Busy.md/x"_s, QByteArray("x"));
    // Writing x below Busy.md made Busy.md a folder, so saving a file under that name fails even
    // though the text is valid.
    panel->setInputs(panel->agent(), u"Busy"_s, nullptr);
    panel->setText(valid);
    co_await panel->save();
    EXPECT_TRUE(errors.last().startsWith(u"Failed to save Busy: FileSystemException: "_s));
}

CORO_TEST_F(SkillPanelControllerTest, EditsAreKeptAcrossSkillSwitches)
{
    putUnderAgents(u"a1/skills/one.md"_s, u"first"_s);
    putUnderAgents(u"a1/skills/two.md"_s, u"second"_s);
    auto agent = makeAgent(u"a1"_s);
    // The test holds this entry itself, so the edit to one.md outlives the switch to two.md, which
    // gets an entry of its own.
    auto oneEntry = std::make_shared<KeptEdits>();
    auto panel = makePanel();
    panel->setInputs(agent, u"one.md"_s, oneEntry);
    EXPECT_EQ(panel->text(), u"first"_s);
    panel->setText(u"edited"_s);
    // A rebuild with the same inputs keeps the text.
    panel->setInputs(agent, u"one.md"_s, oneEntry);
    EXPECT_EQ(panel->text(), u"edited"_s);

    panel->setInputs(agent, u"two.md"_s, std::make_shared<KeptEdits>());
    EXPECT_EQ(panel->text(), u"second"_s);
    panel->setInputs(agent, u"one.md"_s, oneEntry);
    EXPECT_EQ(panel->text(), u"edited"_s);
    // Showing the kept edit does not use it up; the successful save below empties the entry.
    EXPECT_TRUE(oneEntry->isFilled());
    panel->setText(SkillService::skeleton(u"One"_s));
    co_await panel->save();
    EXPECT_FALSE(oneEntry->isFilled());

    // Without an agent or a name nothing loads or saves.
    panel->setInputs(agent, u"  "_s, nullptr);
    EXPECT_EQ(panel->text(), QString());
    EXPECT_FALSE(panel->canSave());
    panel->setInputs(nullptr, u"one.md"_s, nullptr);
    EXPECT_FALSE(panel->canSave());
    co_await panel->save();
    // Saving without an agent adds neither a status nor an error, so the one message is from the
    // earlier save.
    EXPECT_EQ(statuses, QStringList{u"Saved one.md"_s});
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
} // namespace tovrin
