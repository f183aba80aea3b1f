/*
 * Runs MemoryPanelController against real files in the agents folder that the test environment
 * provides, and compares editor texts, status line and button states with what is on disk after a
 * load, save, clear or refresh. With no read gate set, a load is done by the time setInputs
 * returns, so the tests read the editors right after it. One test holds loads at a gate to let a
 * clear overtake them. The fixture logs the button states at each changed signal, which lets a
 * test look at moments inside a save that it could not reach from outside.
 */
#include "controllers/panes/memory_panel_controller.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Both paths are relative to the agents folder and start with the id a1, so they match an agent
// made with makeAgent(u"a1"_s) and no other.
const QString kKeyValue = u"a1/memory/memory_key_value.json"_s;
const QString kFreeform = u"a1/memory/memory_freeform.md"_s;

// Holds the loads of a test between their two reads until it is opened.
class ReadGate final : public QObject
{
    Q_OBJECT

public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// waitAtGate takes no arguments, so it finds the gate through this pointer. A test must set it
// before the first load reaches the gate, because the pointer is used there without a null check.
ReadGate *g_gate = nullptr;

QCoro::Task<> waitAtGate()
{
    // The signal is not remembered: open() releases the loads that are waiting at that moment, and
    // a load that arrives later needs another open().
    co_await qCoro(g_gate, &ReadGate::opened);
}

std::shared_ptr<Agent> makeAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
}

// What the buttons allowed at one repaint.
struct ButtonStates
{
    bool loading;
    bool saving;
    bool canSave;
    bool canRefresh;
    bool canClear;
};

class MemoryPanelControllerTest : public test::TestEnvironment
{
protected:
    void TearDown() override
    {
        // The gate is a local of the test body, so the pointer would dangle into the next test if
        // it stayed set.
        g_gate = nullptr;
        test::TestEnvironment::TearDown();
    }

    std::unique_ptr<MemoryPanelController> makePanel()
    {
        auto panel = std::make_unique<MemoryPanelController>(AppPaths::instance());
        // The panel is sender and context at once, so the connection ends with it and the raw
        // pointer p cannot be used after the panel is gone. The lambda also writes to the fixture,
        // which outlives panels held as locals of a test.
        QObject::connect(panel.get(), &MemoryPanelController::changed, panel.get(),
                         [this, p = panel.get()] {
                             // The values fill ButtonStates by position, so this order must match
                             // the order of its fields.
                             states.push_back({p->isLoading(), p->isSaving(), p->canSave(),
                                               p->canRefresh(), p->canClear()});
                         });
        return panel;
    }

    std::vector<ButtonStates> states;
};

// A row with an empty error must parse; the others must throw FormatException. Blank text counts
// as an empty object, while valid JSON of another kind, such as 42 or null, is refused with the
// fixed message.
TEST(MemoryPanelParseTest, KeyValueTextMustBeAnObject)
{
    const QString notObject =
        u"memory/memory_key_value.json must contain a JSON object at the top level."_s;
    const struct
    {
        QString text;
        QString error;
        Json expected;
    } cases[] = {
        {u"  \n "_s, {}, Json::object()},
        {u"{\"b\": 1, \"a\": {\"z\": [1], \"y\": null}}"_s,
         {},
         Json::parse(R"({"b": 1, "a": {"z": [1], "y": null}})")},
        {u"[1, 2]"_s, notObject, {}},
        {u"42"_s, notObject, {}},
        {u"\"text\""_s, notObject, {}},
        {u"null"_s, notObject, {}},
        {u"{\"a\": 1,}"_s, u"<syntax>"_s, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            const Json map = MemoryPanelController::parseKeyValueJson(c.text);
            // Reached when nothing was thrown, so a row that expects an error fails here.
            EXPECT_TRUE(c.error.isEmpty());
            // Comparing the dumps makes the order of the keys count as well as their values.
            EXPECT_EQ(map.dump(), c.expected.dump());
        } catch (const FormatException &error) {
            // The wording of a syntax error is left open. It must be there and must differ from
            // the message for a wrong top-level type.
            if (c.error == u"<syntax>"_s) {
                EXPECT_FALSE(error.message().isEmpty());
                EXPECT_NE(error.message(), notObject);
            } else {
                EXPECT_EQ(error.message(), c.error);
            }
        }
    }
}

CORO_TEST_F(MemoryPanelControllerTest, LoadsInStoredOrderAndSavesReindented)
{
    putUnderAgents(kKeyValue, QByteArray("{\"zeta\": 1, \"alpha\": {\"b\": 2, \"a\": 1}}"));
    putUnderAgents(kFreeform, QByteArray("# Notes\r\n- one"));
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), nullptr);
    EXPECT_EQ(panel->keyValueText(),
              u"{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"b\": 2,\n    \"a\": 1\n  }\n}"_s);
    // The free-form text passes through unchanged: the \r\n stays and no final line break is
    // added.
    EXPECT_EQ(panel->freeformText(), u"# Notes\r\n- one"_s);
    EXPECT_TRUE(panel->statusText().isEmpty());

    // One-line JSON comes back indented; the file ends in a line break, the editor does not.
    panel->setKeyValueText(u"{\"k\":\"v\"}"_s);
    panel->setFreeformText(u"no final break"_s);
    co_await panel->save();
    EXPECT_EQ(panel->keyValueText(), u"{\n  \"k\": \"v\"\n}"_s);
    EXPECT_EQ(readUnderAgents(kKeyValue), u"{\n  \"k\": \"v\"\n}\n"_s);
    EXPECT_EQ(readUnderAgents(kFreeform), u"no final break"_s);
    EXPECT_EQ(panel->statusText(), u"Memory saved."_s);
    EXPECT_FALSE(panel->statusIsError());

    // An empty editor saves an empty object.
    panel->setKeyValueText(u"  "_s);
    co_await panel->save();
    EXPECT_EQ(panel->keyValueText(), u"{}"_s);
    EXPECT_EQ(readUnderAgents(kKeyValue), u"{}\n"_s);
    // Refresh was allowed during the save; Save was not.
    bool sawSaving = false;
    // Looks back at the repaints logged during both saves, since the save has ended by now.
    // Without sawSaving the loop would also pass if no repaint had shown a running save.
    for (const ButtonStates &s : states) {
        if (s.saving) {
            sawSaving = true;
            EXPECT_TRUE(s.canRefresh);
            EXPECT_FALSE(s.canSave);
            EXPECT_FALSE(s.canClear);
        }
    }
    EXPECT_TRUE(sawSaving);
}

CORO_TEST_F(MemoryPanelControllerTest, RefusedAndFailedSavesKeepEditorsAndFiles)
{
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), nullptr);
    panel->setKeyValueText(u"[1, 2]"_s);
    panel->setFreeformText(u"notes"_s);
    co_await panel->save();
    EXPECT_EQ(panel->statusText(),
              u"Invalid JSON: memory/memory_key_value.json must contain a JSON object at the top "
              "level."_s);
    EXPECT_TRUE(panel->statusIsError());
    // No file was put in place for this test, so the {} and the empty notes come from the load,
    // and the refused save left both as they were. Valid notes are not written either when the
    // key-value text is refused.
    EXPECT_EQ(readUnderAgents(kKeyValue), u"{}\n"_s);
    EXPECT_EQ(readUnderAgents(kFreeform), QString());
    EXPECT_EQ(panel->keyValueText(), u"[1, 2]"_s);
    EXPECT_FALSE(panel->isSaving());

    // A folder where the free-form file belongs makes the write fail.
    QFile::remove(underAgents(kFreeform));
    QDir().mkpath(underAgents(kFreeform));
    panel->setKeyValueText(u"{\"a\": 1}"_s);
    co_await panel->save();
    EXPECT_TRUE(panel->statusText().startsWith(u"Failed to save memory: "_s));
    EXPECT_TRUE(panel->statusIsError());
    EXPECT_EQ(panel->keyValueText(), u"{\"a\": 1}"_s);
    EXPECT_EQ(panel->freeformText(), u"notes"_s);
    // Clearing has to write the same free-form path, so the folder makes it fail too, and the
    // editor keeps its text.
    co_await panel->clear();
    EXPECT_TRUE(panel->statusText().startsWith(u"Failed to clear memory: "_s));
    EXPECT_EQ(panel->freeformText(), u"notes"_s);
}

CORO_TEST_F(MemoryPanelControllerTest, SaveKeepsAnUnreadableFileBesideIt)
{
    putUnderAgents(kKeyValue, QByteArray("{bad"));
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), nullptr);
    // Text that cannot be parsed shows as an empty map instead of blocking the pane, so a save
    // would replace the file. The copy checked below is what preserves the old content.
    EXPECT_EQ(panel->keyValueText(), u"{}"_s);
    co_await panel->save();
    // The end of the copy's name is not fixed, hence the wildcard.
    const QStringList copies = QDir(underAgents(u"a1/memory"_s))
                                   .entryList({u"memory_key_value.json.corrupt-*"_s}, QDir::Files);
    // The CO_ form is needed because a plain ASSERT leaves with return, which a coroutine does not
    // allow. It also guards copies.at(0) below.
    CO_ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readUnderAgents(u"a1/memory/"_s + copies.at(0)), u"{bad"_s);
    EXPECT_EQ(readUnderAgents(kKeyValue), u"{}\n"_s);
}

CORO_TEST_F(MemoryPanelControllerTest, ClearOvertakesARunningLoad)
{
    putUnderAgents(kKeyValue, QByteArray("{\"k\": 1}"));
    putUnderAgents(kFreeform, QByteArray("notes"));
    ReadGate gate;
    // Must come before setInputs, which starts the load that runs into the gate.
    g_gate = &gate;
    auto panel = makePanel();
    panel->setReadGateForTesting(waitAtGate);
    panel->setInputs(makeAgent(u"a1"_s), nullptr);
    EXPECT_TRUE(panel->isLoading());
    EXPECT_FALSE(panel->canSave());
    // While a load runs, Clear is the one action of the three that stays allowed, as it does not
    // depend on what the load brings.
    EXPECT_TRUE(panel->canClear());
    EXPECT_FALSE(panel->canRefresh());

    co_await panel->clear();
    EXPECT_EQ(panel->statusText(), u"Memory cleared."_s);
    EXPECT_EQ(readUnderAgents(kKeyValue), u"{}\n"_s);
    EXPECT_EQ(readUnderAgents(kFreeform), QString());
    gate.open();
    // Waits until the released load has run to its end. Otherwise the checks below could pass
    // simply because its result had not arrived yet.
    co_await panel->tasks().waitForAll();
    // The load's late result is dropped.
    EXPECT_EQ(panel->keyValueText(), u"{}"_s);
    EXPECT_EQ(panel->freeformText(), QString());
    EXPECT_EQ(panel->statusText(), u"Memory cleared."_s);
    EXPECT_TRUE(panel->canSave());

    // A result arriving after the pane is gone is dropped too.
    panel->setInputs(makeAgent(u"a2"_s), nullptr);
    // The second load is still at the gate when the panel goes. No expectation follows, since the
    // step passes when opening the gate touches nothing of the destroyed panel.
    panel.reset();
    gate.open();
}

CORO_TEST_F(MemoryPanelControllerTest, UnsavedEditsAreKeptUntilSaveClearOrRefresh)
{
    putUnderAgents(kKeyValue, QByteArray("{\"k\": 1}"));
    auto first = makeAgent(u"a1"_s);
    auto firstEntry = std::make_shared<KeptEdits>();
    auto panel = makePanel();
    panel->setInputs(first, firstEntry);
    panel->setFreeformText(u"draft"_s);
    EXPECT_TRUE(firstEntry->isFilled());

    panel->setInputs(makeAgent(u"a2"_s), std::make_shared<KeptEdits>());
    EXPECT_EQ(panel->freeformText(), QString());
    // The free-form draft comes back from the kept entry, while the key-value text, which was not
    // edited, shows the file's content.
    panel->setInputs(first, firstEntry);
    EXPECT_EQ(panel->freeformText(), u"draft"_s);
    EXPECT_EQ(panel->keyValueText(), u"{\n  \"k\": 1\n}"_s);

    co_await panel->save();
    EXPECT_FALSE(firstEntry->isFilled());
    EXPECT_EQ(readUnderAgents(kFreeform), u"draft"_s);

    panel->setFreeformText(u"second draft"_s);
    // Refresh throws the edit away and reads the file again, which holds "draft" from the save
    // above.
    co_await panel->refresh();
    EXPECT_FALSE(firstEntry->isFilled());
    EXPECT_EQ(panel->freeformText(), u"draft"_s);

    panel->setFreeformText(u"third draft"_s);
    co_await panel->clear();
    EXPECT_FALSE(firstEntry->isFilled());
    EXPECT_EQ(panel->freeformText(), QString());
}

CORO_TEST_F(MemoryPanelControllerTest, AFailedLoadBlocksSaveUntilALoadSucceeds)
{
    auto panel = makePanel();
    panel->setInputs(makeAgent(u"a1"_s), nullptr);
    panel->setFreeformText(u"notes of a1"_s);
    // A file where the memory folder of a2 belongs: its files cannot be created.
    putUnderAgents(u"a2/memory"_s, QByteArray("x"));
    panel->setInputs(makeAgent(u"a2"_s), nullptr);
    EXPECT_TRUE(panel->statusText().startsWith(u"Failed to load memory: "_s));
    EXPECT_TRUE(panel->statusIsError());
    EXPECT_FALSE(panel->isLoading());
    // Save stays off because the editors do not show what a2 has on disk. Saving them could
    // overwrite files that were not read.
    EXPECT_FALSE(panel->canSave());

    QFile::remove(underAgents(u"a2/memory"_s));
    co_await panel->refresh();
    EXPECT_TRUE(panel->canSave());
    EXPECT_TRUE(panel->statusText().isEmpty());

    // Without an agent the editors show an empty map and no notes.
    panel->setInputs(nullptr, nullptr);
    EXPECT_EQ(panel->keyValueText(), u"{}"_s);
    EXPECT_EQ(panel->freeformText(), QString());
    EXPECT_FALSE(panel->canSave());
}

} // namespace
} // namespace tovrin

#include "memory_panel_controller_test.moc"
