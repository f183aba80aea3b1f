#include "controllers/panes/instructions_panel_controller.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/timestamp.h"

#include <QObject>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Fires once a test lets the pending saves finish.
class Gate final : public QObject
{
    Q_OBJECT

public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// Completes when the gate opens, then raises the failure when one is given.
QCoro::Task<> passGate(Gate *gate, QString failure)
{
    co_await qCoro(gate, &Gate::opened);
    if (!failure.isEmpty()) {
        throw StateError(failure);
    }
}

// The save callback of the tests: records the values and holds each save until the gate opens.
struct RecordingSave
{
    Gate gate;
    QList<InstructionsSaveValues> calls;
    QString failure;
    bool throwAtOnce = false;
};

RecordingSave *g_recording = nullptr;

QCoro::Task<> recordSave(InstructionsSaveValues values)
{
    g_recording->calls.append(values);
    if (g_recording->throwAtOnce) {
        throw StateError(u"no disk"_s);
    }
    return passGate(&g_recording->gate, g_recording->failure);
}

std::shared_ptr<Agent> makeAgent(const QString &id, const QString &name)
{
    auto agent = std::make_shared<Agent>(id, name, Timestamp::fromMillisSinceEpoch(0, true));
    agent->instructions = u"Be brief."_s;
    agent->alias = u"sales"_s;
    agent->acceptsIncomingWork = true;
    agent->useWebSearch = true;
    agent->mcpServers = {u"fs"_s, u"git"_s};
    return agent;
}

class InstructionsPanelControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { g_recording = &recording; }
    void TearDown() override { g_recording = nullptr; }

    std::unique_ptr<InstructionsPanelController> makePanel()
    {
        return std::make_unique<InstructionsPanelController>(
            recordSave, [this](const QString &m) { statuses.append(m); },
            [this](const QString &m) { errors.append(m); });
    }

    RecordingSave recording;
    QStringList statuses;
    QStringList errors;
};

CORO_TEST_F(InstructionsPanelControllerTest, SaveHandsOverTheCopiesAndReportsAfterTheWrite)
{
    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    auto panel = makePanel();
    panel->setInputs(agent, nullptr);
    EXPECT_EQ(panel->profileText(), u"Be brief."_s);
    EXPECT_EQ(panel->aliasText(), u"sales"_s);

    panel->setProfileText(u"  Be brief.\n\n"_s);
    panel->setAliasText(u" Sales <Bot> "_s);
    panel->setAcceptsIncomingWork(false);
    panel->setBriskoAccessEnabled(true);
    // Ticking changes only the copy.
    EXPECT_TRUE(agent->acceptsIncomingWork);
    EXPECT_FALSE(agent->briskoAccessEnabled);

    QCoro::Task<> saving = panel->save();
    CO_ASSERT_EQ(recording.calls.size(), 1);
    const InstructionsSaveValues expected{u"  Be brief.\n\n"_s, true,  false, {u"fs"_s, u"git"_s},
                                          u" Sales <Bot> "_s,   false, true};
    EXPECT_EQ(recording.calls.at(0), expected);
    EXPECT_TRUE(panel->isSaving());
    EXPECT_FALSE(panel->canSave());
    EXPECT_TRUE(statuses.isEmpty());
    // A second Save while the first runs does nothing.
    co_await panel->save();
    EXPECT_EQ(recording.calls.size(), 1);

    recording.gate.open();
    co_await std::move(saving);
    EXPECT_EQ(statuses, QStringList{u"Agent profile saved."_s});
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(panel->isSaving());
}

CORO_TEST_F(InstructionsPanelControllerTest, FailedSavesKeepTheEntriesAndNameTheError)
{
    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    auto panel = makePanel();
    panel->setInputs(agent, nullptr);
    panel->setAliasText(u"Typed"_s);

    recording.failure = u"disk full"_s;
    QCoro::Task<> saving = panel->save();
    recording.gate.open();
    co_await std::move(saving);
    EXPECT_EQ(errors, QStringList{u"Failed to save agent profile: Bad state: disk full"_s});
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(panel->aliasText(), u"Typed"_s);

    // A callback that throws before giving a task is a failed save as well.
    recording.throwAtOnce = true;
    co_await panel->save();
    EXPECT_EQ(errors.last(), u"Failed to save agent profile: Bad state: no disk"_s);
    EXPECT_FALSE(panel->isSaving());

    // A result arriving after the pane is gone reports nothing.
    recording.throwAtOnce = false;
    recording.failure.clear();
    saving = panel->save();
    panel.reset();
    recording.gate.open();
    co_await std::move(saving);
    EXPECT_EQ(statuses.size(), 0);
    EXPECT_EQ(errors.size(), 2);
}

CORO_TEST_F(InstructionsPanelControllerTest, CopiesFollowTheRecordObjectNotItsValues)
{
    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    auto panel = makePanel();
    panel->setInputs(agent, nullptr);
    panel->setAliasText(u"Sales Bot "_s);
    QCoro::Task<> saving = panel->save();
    recording.gate.open();
    co_await std::move(saving);

    // The main screen stores the alias normalised and rebuilds with the same record.
    agent->alias = u"sales bot"_s;
    panel->setInputs(agent, nullptr);
    EXPECT_EQ(panel->aliasText(), u"Sales Bot "_s);

    // The agent list was reloaded: a new record of the same agent retakes the copies.
    auto reloaded = makeAgent(u"a1"_s, u"Sales"_s);
    reloaded->alias = u"sales bot"_s;
    panel->setInputs(reloaded, nullptr);
    EXPECT_EQ(panel->aliasText(), u"sales bot"_s);

    // An agent without alias, instructions or flags, and no agent at all.
    auto bare =
        std::make_shared<Agent>(u"a2"_s, u"Bare"_s, Timestamp::fromMillisSinceEpoch(0, true));
    bare->instructions.clear();
    panel->setInputs(bare, nullptr);
    EXPECT_EQ(panel->aliasText(), QString());
    EXPECT_EQ(panel->profileText(), QString());
    EXPECT_FALSE(panel->acceptsIncomingWork());
    EXPECT_FALSE(panel->briskoAccessEnabled());
    panel->setInputs(nullptr, nullptr);
    EXPECT_FALSE(panel->canSave());
    co_await panel->save();
    const InstructionsSaveValues none = panel->saveValues();
    EXPECT_FALSE(none.useWebSearch);
    EXPECT_EQ(recording.calls.size(), 1);
}

CORO_TEST_F(InstructionsPanelControllerTest, UnsavedEditsOutliveTheAgentSwitch)
{
    auto first = makeAgent(u"a1"_s, u"Sales"_s);
    auto second = makeAgent(u"a2"_s, u"Support"_s);
    auto firstEntry = std::make_shared<KeptEdits>();
    auto secondEntry = std::make_shared<KeptEdits>();
    auto panel = makePanel();
    panel->setInputs(first, firstEntry);
    panel->setProfileText(u"Draft"_s);
    panel->setBriskoAccessEnabled(true);
    EXPECT_TRUE(firstEntry->isFilled());
    // Undoing an edit by hand clears the entry again.
    panel->setBriskoAccessEnabled(false);
    panel->setProfileText(u"Be brief."_s);
    EXPECT_FALSE(firstEntry->isFilled());
    panel->setProfileText(u"Draft"_s);

    panel->setInputs(second, secondEntry);
    EXPECT_EQ(panel->profileText(), u"Be brief."_s);
    panel.reset();

    // A new pane for the first agent shows the kept text; the MCP ids still come from the record.
    first->mcpServers = {u"web"_s};
    panel = makePanel();
    panel->setInputs(first, firstEntry);
    EXPECT_EQ(panel->profileText(), u"Draft"_s);
    EXPECT_EQ(panel->saveValues().mcpServerIds, QStringList{u"web"_s});

    QCoro::Task<> saving = panel->save();
    recording.gate.open();
    co_await std::move(saving);
    EXPECT_FALSE(firstEntry->isFilled());

    // A reloaded record of the shown agent wins over kept edits.
    panel->setProfileText(u"Another draft"_s);
    EXPECT_TRUE(firstEntry->isFilled());
    panel->setInputs(makeAgent(u"a1"_s, u"Sales"_s), firstEntry);
    EXPECT_EQ(panel->profileText(), u"Be brief."_s);
    EXPECT_FALSE(firstEntry->isFilled());
}

TEST_F(InstructionsPanelControllerTest, LargeProfilesPassWhole)
{
    auto agent = makeAgent(u"a1"_s, u"Sales"_s);
    agent->instructions = QString(4 * 1024 * 1024, u'x') + u"\n"_s;
    auto panel = makePanel();
    panel->setInputs(agent, nullptr);
    EXPECT_EQ(panel->saveValues().profileText, agent->instructions);
}

} // namespace
} // namespace tovrin

#include "instructions_panel_controller_test.moc"
