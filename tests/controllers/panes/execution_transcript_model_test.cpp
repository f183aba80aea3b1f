/*
 * Checks the list model that shows one session as a summary row followed by its visible messages.
 * Setting a session compares it with what is already shown and reports whether it is the same
 * session, whether the rows were reset and how many leading messages stayed equal. The tests
 * follow those reports through growth, edits and a switch of session, then check the texts copied
 * from selected rows.
 */
#include "controllers/panes/execution_transcript_model.h"

#include "controllers/panes/execution_history_controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Model = ExecutionTranscriptModel;
using Tone = ExecutionHistoryController::Tone;

ExecutionSession sessionOf(const QString &id, JsonObjectList messages)
{
    ExecutionSession session;
    session.id = id;
    session.messages = std::move(messages);
    return session;
}

Json entry(const char *role, Json content)
{
    return Json{{"role", role}, {"content", std::move(content)}};
}

// Two of the six messages are hidden by their role, one of them only after trimming and ignoring
// case. A message without a role stays visible as UNKNOWN.
TEST(ExecutionTranscriptModelTest, SummaryFirstThenVisibleMessagesWithTheirCardTexts)
{
    Model model;
    // With no session there is not even a summary row.
    EXPECT_EQ(model.rowCount(), 0);
    const ExecutionSession session = sessionOf(
        u"exec_1"_s, {entry("system", "hidden"), entry("user", "Go"),
                      entry(" Developer ", "hidden too"), entry("assistant", Json{{"parts", 2}}),
                      entry("tool", "ok"), Json{{"content", "no role"}}});
    const Model::Update update = model.setSession(&session);
    EXPECT_FALSE(update.sameSession);
    EXPECT_TRUE(update.reset);

    // One summary row plus four visible messages.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_TRUE(model.index(0).data(Model::summaryRole).toBool());
    EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsSelectable);
    const struct
    {
        QString role;
        QString content;
        Tone tone;
    } rows[] = {{u"USER"_s, u"Go"_s, Tone::normal},
                {u"ASSISTANT"_s, u"{parts: 2}"_s, Tone::primary},
                {u"TOOL"_s, u"ok"_s, Tone::muted},
                {u"UNKNOWN"_s, u"no role"_s, Tone::muted}};
    // Counts visible messages, not those of the session: message 1 is the assistant's, third in
    // position after the hidden ones are left out, and the summary shifts it to row 2.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QModelIndex index = model.index(Model::rowOfMessage(i));
        EXPECT_FALSE(index.data(Model::summaryRole).toBool());
        EXPECT_TRUE(model.flags(index) & Qt::ItemIsSelectable);
        EXPECT_EQ(index.data(Model::roleLabelRole).toString(), rows[i].role);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), rows[i].content);
        EXPECT_EQ(index.data(Model::roleToneRole).toInt(), int(rows[i].tone));
    }

    // Nothing shown: no entries at all.
    model.setSession(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ExecutionTranscriptModelTest, RebuildsOfTheSameSessionKeepWhatStayedTheSame)
{
    Model model;
    ExecutionSession session =
        sessionOf(u"exec_1"_s, {entry("user", "Go"), entry("assistant", "Done")});
    model.setSession(&session);
    int resets = 0;
    // Connected after the first session is set, so that initial reset is not in the count.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    // The same texts: nothing to do, the view keeps everything.
    Model::Update update = model.setSession(&session);
    EXPECT_TRUE(update.sameSession);
    EXPECT_FALSE(update.reset);
    EXPECT_EQ(update.keptMessages, 2);
    EXPECT_EQ(resets, 0);

    // The running session grew: the first two messages are kept.
    session.messages.push_back(entry("user", "More"));
    update = model.setSession(&session);
    EXPECT_TRUE(update.sameSession && update.reset);
    EXPECT_EQ(update.keptMessages, 2);
    // The summary and three messages.
    EXPECT_EQ(model.rowCount(), 4);

    // A message changed in the middle: only those before it are kept.
    session.messages[1] = entry("assistant", "Done, twice");
    update = model.setSession(&session);
    // The last message, "More", is unchanged but comes after the edited one, so it doesn't count
    // as kept.
    EXPECT_EQ(update.keptMessages, 1);

    // Another session with the same texts is still another session.
    const ExecutionSession other = sessionOf(u"exec_2"_s, session.messages);
    update = model.setSession(&other);
    EXPECT_FALSE(update.sameSession);
    EXPECT_TRUE(update.reset);
    // One reset each for the added message, the edited one and the switch to exec_2; setting the
    // unchanged session caused none.
    EXPECT_EQ(resets, 3);
}

// Several entries are copied with their role labels and a blank line between them. Rows 3, 0, 1, 1
// reduce to 1 and 3, and the empty tool text leaves just its label and a line break.
TEST(ExecutionTranscriptModelTest, CopyTextOfSelectedEntries)
{
    Model model;
    const ExecutionSession session =
        sessionOf(u"exec_1"_s, {entry("user", "Go"), entry("assistant", "Line one\nLine two"),
                                entry("tool", "")});
    model.setSession(&session);
    const auto rows = [&](std::initializer_list<int> list) {
        QModelIndexList indexes;
        for (const int row : list) {
            indexes.push_back(model.index(row));
        }
        return indexes;
    };
    // A single entry is copied as its bare text, without the role label.
    EXPECT_EQ(model.copyText(rows({2})), u"Line one\nLine two"_s);
    // In list order, whatever the order of selection; the summary and repeats left out.
    EXPECT_EQ(model.copyText(rows({3, 0, 1, 1})), u"USER\nGo\n\nTOOL\n"_s);
    EXPECT_EQ(model.copyText(rows({0})), QString());
    EXPECT_EQ(model.copyText({}), QString());
}

} // namespace
} // namespace tovrin
