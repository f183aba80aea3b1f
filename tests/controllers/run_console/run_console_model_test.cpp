/*
 * Tests the model that turns an agent's message list into console items and updates them step by
 * step. The tests edit the list, directly or through AgentRunHost, call update() and then read how
 * each item changed: unchanged, grown, replaced or added. These marks describe the latest update
 * only, so they must be read before the next one. parseCount() shows whether known tool events
 * were parsed again, and a random test compares the items with a grouping computed from scratch.
 */
#include "controllers/run_console/run_console_model.h"

#include "controllers/run_console/agent_run_host.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

Message agentMessage(const QString &text)
{
    Message message;
    message.text = text;
    return message;
}

// Builds the two-part text that the tool event parser expects, a call line and then the detail, so
// events with an equal call share a group.
Message toolEvent(const QString &call, const QString &detail)
{
    Message message = agentMessage(u"Tool call: "_s + call + u"\n"_s + detail);
    message.isToolEvent = true;
    return message;
}

QList<Message> itemsOf(const RunConsoleModel &model)
{
    QList<Message> messages;
    for (qsizetype i = 0; i < model.size(); ++i) {
        messages.append(model.message(i));
    }
    return messages;
}

// Gathers the marks in item order, so that one comparison also checks the number of items.
QList<RunConsoleModel::Change> changesOf(const RunConsoleModel &model)
{
    QList<RunConsoleModel::Change> changes;
    for (qsizetype i = 0; i < model.size(); ++i) {
        changes.append(model.item(i).change);
    }
    return changes;
}

using Change = RunConsoleModel::Change;

TEST(RunConsoleModelTest, AStreamedReplyGrowsItsOwnItemOnly)
{
    // The host requires a run function; this one finishes at once, because the tests use the host
    // only to edit messages.
    AgentRunHost host([](std::shared_ptr<Agent>) -> QCoro::Task<> { co_return; });
    auto agent = std::make_shared<Agent>(u"a1"_s, u"A"_s, Timestamp::now());
    // Both tool events have the call x({}), so they merge into one item. The four messages become
    // three items, and the reply is message 3 but item 2.
    agent->messages = {agentMessage(u"hello"_s), toolEvent(u"x({})"_s, u"Tool status: running"_s),
                       toolEvent(u"x({})"_s, u"Tool result: x -> ok"_s), agentMessage(u"..."_s)};
    RunConsoleModel model;
    ASSERT_TRUE(model.update(agent->messages));
    ASSERT_EQ(model.size(), 3);
    const int parses = model.parseCount();
    const quint64 replyId = model.item(2).id;
    EXPECT_EQ(model.item(2).body, ConsoleBodyKind::waitingDots);

    host.setAssistantMessageAt(agent, 3, u"The answer"_s);
    ASSERT_TRUE(model.update(agent->messages));
    // "The answer" does not begin with the old text "...", so the item is replaced, not grown, and
    // its body changes from waiting dots to plain text.
    EXPECT_EQ(changesOf(model), (QList{Change::unchanged, Change::unchanged, Change::replaced}));
    EXPECT_EQ(model.item(2).body, ConsoleBodyKind::plainText);

    QString streamed = u"The answer"_s;
    for (int i = 0; i < 50; ++i) {
        streamed += u" word"_s + QString::number(i);
        host.setAssistantMessageAt(agent, 3, streamed);
        // Taken before the update, since grownFrom must give the length the item had until then:
        // 10 for "The answer" in the first pass.
        const qsizetype before = model.message(2).text.size();
        ASSERT_TRUE(model.update(agent->messages));
        ASSERT_EQ(changesOf(model), (QList{Change::unchanged, Change::unchanged, Change::grown}));
        EXPECT_EQ(model.item(2).grownFrom, before);
        // The id taken while the item still showed dots must survive the replacement and all 50
        // growth steps.
        EXPECT_EQ(model.item(2).id, replyId);
        EXPECT_EQ(model.message(2).text, streamed);
    }
    // Nothing changed: no update, and no tool event was parsed again.
    EXPECT_FALSE(model.update(agent->messages));
    EXPECT_EQ(model.parseCount(), parses);
    EXPECT_EQ(changesOf(model), (QList{Change::unchanged, Change::unchanged, Change::unchanged}));

    // A text changed before its end is a replacement.
    host.setAssistantMessageAt(agent, 3, u"Another"_s);
    ASSERT_TRUE(model.update(agent->messages));
    EXPECT_EQ(model.item(2).change, Change::replaced);
    EXPECT_EQ(model.message(2).text, u"Another"_s);
}

TEST(RunConsoleModelTest, ChangingOtherFieldsOfAGrowingReplyIsAReplacement)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"A"_s, Timestamp::now());
    AgentRunHost host([](std::shared_ptr<Agent>) -> QCoro::Task<> { co_return; });
    agent->messages = {agentMessage(u"start"_s)};
    RunConsoleModel model;
    model.update(agent->messages);
    host.setAssistantMessageAt(agent, 0, u"start and more"_s);
    model.update(agent->messages);
    ASSERT_EQ(model.item(0).change, Change::grown);
    // The new text still extends the old one, but usage data arrives with it. Growth covers the
    // text alone, so the item must be marked as replaced for the other fields to be noticed.
    host.setAssistantMessageAt(agent, 0, u"start and more, done"_s, false,
                               Json{{"inputTokens", 1}});
    ASSERT_TRUE(model.update(agent->messages));
    EXPECT_EQ(model.item(0).change, Change::replaced);
    EXPECT_TRUE(model.message(0).usage.has_value());
}

// Random edits of the kinds runs and screens make: the items must equal the full grouping after
// every update, and unchanged tool events are not parsed again.
TEST(RunConsoleModelTest, EqualsTheFullGroupingAfterEveryKindOfChange)
{
    // The fixed seed repeats the same sequence of edits in every run, so a failing step number can
    // be reproduced.
    QRandomGenerator random(7);
    const QStringList calls{u"read({\"p\":\"a\"})"_s, u"read({\"p\":\"b\"})"_s,
                            u"write({\"text\":\"x\\ny\"})"_s};
    const QStringList details{u"Tool status: running"_s, u"Tool result: r -> ok"_s,
                              u"Tool error: r -> failed"_s};
    // About half the messages are tool events, drawn from three calls and three details, so equal
    // calls often meet and must be grouped.
    const auto randomMessage = [&]() {
        switch (random.bounded(4)) {
        case 0:
            return agentMessage(u"reply "_s + QString::number(random.bounded(5)));
        case 1: {
            Message user = agentMessage(u"question"_s);
            user.isUser = true;
            return user;
        }
        default:
            return toolEvent(calls[random.bounded(calls.size())],
                             details[random.bounded(details.size())]);
        }
    };
    AgentRunHost host([](std::shared_ptr<Agent>) -> QCoro::Task<> { co_return; });
    auto agent = std::make_shared<Agent>(u"a1"_s, u"A"_s, Timestamp::now());
    RunConsoleModel model;
    for (int step = 0; step < 600; ++step) {
        // A reference, so edits made here and edits made through the host reach the same list.
        QList<Message> &messages = agent->messages;
        switch (random.bounded(8)) {
        case 0:
            messages.append(randomMessage());
            break;
        case 1:
            // The position may equal the size, which means the end. The text may also come from a
            // reply or question, so it need not contain a call line.
            host.insertToolEventBeforeMessage(agent, random.bounded(qsizetype(messages.size() + 1)),
                                              randomMessage().text);
            break;
        case 2:
            if (!messages.isEmpty()) {
                const qsizetype at = random.bounded(messages.size());
                host.setAssistantMessageAt(agent, at, messages[at].text + u" more"_s);
            }
            break;
        case 3:
            if (!messages.isEmpty()) {
                messages.removeAt(random.bounded(messages.size()));
            }
            break;
        case 4:
            if (!messages.isEmpty()) {
                messages[random.bounded(messages.size())] = randomMessage();
            }
            break;
        case 5:
            // Clears in about one of ten such turns, so that the list has time to grow between
            // resets.
            if (random.bounded(10) == 0) {
                messages.clear();
            }
            break;
        case 6: {
            QList<Message> copy;
            for (const Message &message : messages) {
                Message deep = message;
                // This constructor copies the characters into a new buffer. The contents stay
                // equal while the storage differs, so the model must give the right items without
                // relying on shared strings.
                deep.text = QString(message.text.constData(), message.text.size());
                copy.append(deep);
            }
            messages = copy;
            break;
        }
        // Leaves the list alone, so update() also runs on unchanged input.
        default:
            break;
        }
        model.update(messages);
        // Stops at the first difference, because later steps would build on a state that is
        // already wrong.
        ASSERT_EQ(itemsOf(model), RunConsoleRules::consoleMessages(messages)) << "step " << step;
        for (qsizetype i = 0; i < model.size(); ++i) {
            ASSERT_EQ(model.item(i).body, RunConsoleRules::bodyKindOf(model.message(i)));
        }
    }
}

TEST(RunConsoleModelTest, ManyEventsOfOneCallAreOneItemAndParsedOnce)
{
    QList<Message> messages;
    // All 10000 events are equal and adjacent, so with the closing reply they make two items.
    for (int i = 0; i < 10000; ++i) {
        messages.append(toolEvent(u"poll({})"_s, u"Tool status: running"_s));
    }
    messages.append(agentMessage(u"done"_s));
    RunConsoleModel model;
    model.update(messages);
    ASSERT_EQ(model.size(), 2);
    EXPECT_EQ(model.message(0).text, u"Tool call: poll({})\nTool status: running"_s);
    const int parses = model.parseCount();
    messages.append(agentMessage(u"next"_s));
    // Appending one plain message must leave the parse count where it was, or the cost of an
    // update would grow with the length of the history.
    model.update(messages);
    EXPECT_EQ(model.parseCount(), parses);
    EXPECT_EQ(changesOf(model), (QList{Change::unchanged, Change::unchanged, Change::added}));
}

} // namespace
} // namespace tovrin
