/*
 * Checks how the summarizer turns a message list into the text of the most recent run, or into an
 * empty optional when no run started. The helpers build messages that differ in their user and
 * tool-event flags, because the same bracketed text counts as a marker or as plain content
 * depending on them. One test compares whole results case by case, the other measures the limit on
 * the total length.
 */
#include "services/runs/last_run_summarizer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

Message said(const QString &text, bool isUser = false, bool isToolEvent = false)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    message.isToolEvent = isToolEvent;
    return message;
}

Message user(const QString &text)
{
    return said(text, true);
}

Message tool(const QString &text)
{
    return said(text, false, true);
}

TEST(LastRunSummarizerTest, CutsOutTheLastRun)
{
    struct Case
    {
        const char *name;
        QList<Message> messages;
        std::optional<QString> summary;
    };
    // A marker must match exactly and come from a message that is neither a user's nor a tool
    // event. Each kept message becomes one line: inner newlines turn into blanks, the ends are
    // trimmed, blank messages vanish, and user text gets a "User: " prefix that does not count
    // towards the 400 characters.
    const Case cases[] = {
        {"no messages", {}, std::nullopt},
        {"no start marker", {user(u"hi"_s), said(u"hello"_s)}, std::nullopt},
        {"a user's start text starts nothing", {user(u"[Execution Started]"_s)}, std::nullopt},
        {"a tool event's start text starts nothing",
         {tool(u"[Execution Started]"_s)},
         std::nullopt},
        {"a marker with blanks is no marker", {said(u" [Execution Started]"_s)}, std::nullopt},
        {"finished run, later chat left out",
         {said(u"[Execution Started]"_s), tool(u"Tool call: read_file()"_s),
          user(u" line one\nline two "_s), said(u"   "_s), said(u"[Execution Finished]"_s),
          said(u"after"_s)},
         u"[Execution Started]\nTool call: read_file()\nUser: line one line two\n"
         "[Execution Finished]"_s},
        {"the last run counts",
         {said(u"[Execution Started]"_s), said(u"old"_s), said(u"[Execution Stopped]"_s),
          said(u"[Execution Started]"_s), said(u"new"_s), said(u"[Execution Dropped]"_s)},
         u"[Execution Started]\nnew\n[Execution Dropped]"_s},
        {"user and tool end texts end nothing; a run in progress runs to the last message",
         {said(u"[Execution Started]"_s), user(u"[Execution Finished]"_s),
          tool(u"[Execution Stopped]"_s), said(u"still working"_s)},
         u"[Execution Started]\nUser: [Execution Finished]\n[Execution Stopped]\nstill working"_s},
        {"400 characters stay whole, 401 are cut",
         {said(u"[Execution Started]"_s), user(QString(400, u'a')), said(QString(401, u'b'))},
         u"[Execution Started]\nUser: "_s + QString(400, u'a') + u'\n' + QString(400, u'b')
             + u"..."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LastRunSummarizer::summarize(c.messages), c.summary);
    }
}

TEST(LastRunSummarizerTest, LongRunsKeepTheirEnd)
{
    // The joined text has 19 + 20 * 301 + 21 = 6,060 characters, so 60 go from the front: the
    // start marker, its newline and 40 of the a's. Each block stays below 400, so only the total
    // limit acts.
    QList<Message> messages{said(u"[Execution Started]"_s)};
    for (int i = 0; i < 20; ++i) {
        messages.append(said(QString(300, QChar(u'a' + i))));
    }
    messages.append(said(u"[Execution Finished]"_s));
    const std::optional<QString> summary = LastRunSummarizer::summarize(messages);
    ASSERT_TRUE(summary);
    const QString prefix = u"[earlier run output truncated]\n"_s;
    EXPECT_TRUE(summary->startsWith(prefix));
    // The prefix comes on top of the 6,000 kept characters and is not taken out of them.
    EXPECT_EQ(summary->size(), prefix.size() + 6000);
    EXPECT_TRUE(summary->endsWith(QString(300, u't') + u"\n[Execution Finished]"_s));

    // Exactly 6,000 characters stay whole.
    const QList<Message> exact{said(u"[Execution Started]"_s), said(QString(400, u'x'))};
    QList<Message> fill = exact;
    qsizetype size = 19 + 1 + 400;
    // Thirteen rounds take size from 420 to 5,633. The last message then gets 6000 - 5633 - 1 =
    // 366 characters, the 1 being its newline.
    while (size + 1 + 400 <= 6000) {
        fill.append(said(QString(400, u'y')));
        size += 401;
    }
    fill.append(said(QString(6000 - size - 1, u'z')));
    const std::optional<QString> whole = LastRunSummarizer::summarize(fill);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 6000);
    EXPECT_TRUE(whole->startsWith(u"[Execution Started]"_s));
}

} // namespace
