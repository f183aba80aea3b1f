/*
 * Checks the row list that WorkDetailRows::build makes for a work item, and the agent names that
 * agentSnapshotText makes for it. Tests start from summaryOf and resultOf, change the fields they
 * care about, and flatten the rows with lines so that a whole panel compares as a list of strings.
 * The arguments after the summary are the optional delegated result, whether the final output is
 * shown, and whether the audit part is open. Row order is part of what is tested, and several
 * tests cut the list by position, so a new leading row would shift them.
 */
#include "controllers/panes/work_detail_rows.h"

#include "controllers/panes/agent_snapshot_text.h"
#include "models/a2a/delegated_work_result.h"
#include "models/a2a/incoming_work_summary.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Kind = WorkDetailRow::Kind;

// The rows as short lines: "# heading", "label: value" ("!" before an emphasised value),
// "[run] label: value -> id", "text", "@ name | path", "<toggle>", "| output", "[buttons audit]".
QStringList lines(const std::vector<WorkDetailRow> &rows)
{
    QStringList out;
    for (const auto &row : rows) {
        // There is no default branch, so a new kind adds no line until it gets a case here. The
        // exclamation mark appears for keyValue rows alone; emphasis on another kind would not
        // show in the text.
        switch (row.kind) {
        case Kind::heading:
            out << u"# "_s + row.label;
            break;
        case Kind::keyValue:
            out << row.label + u": "_s + (row.emphasised ? u"!"_s : QString()) + row.value;
            break;
        case Kind::runAction:
            out << u"[run] "_s + row.label + u": "_s + row.value + u" -> "_s + row.runId;
            break;
        case Kind::textLine:
            out << row.value;
            break;
        case Kind::attachment:
            // An attachment row must carry its attachment, because it is read here without a
            // check.
            out << u"@ "_s + row.attachment->originalName + u" | "_s
                       + row.attachment->copiedRelativePath;
            break;
        case Kind::finalOutputToggle:
            out << u"<"_s + row.label + u">"_s;
            break;
        case Kind::finalOutput:
            out << u"| "_s + row.value;
            break;
        case Kind::buttons:
            // The buttons row uses expanded to say whether the audit part is open.
            out << (row.expanded ? u"[buttons audit open]"_s : u"[buttons]"_s);
            break;
        }
    }
    return out;
}

// The delivery status is "delivered" while the payload says "running", so a test can tell which
// one the Status row uses. The recipient has no alias, to cover a route with one plain name.
// Without a payload the optional stays unset.
IncomingWorkSummary summaryOf(const QString &mode, bool withPayload = true)
{
    IncomingWorkSummary summary;
    auto &item = summary.item;
    item.id = u"item-1"_s;
    item.chainId = u"chain-1"_s;
    item.coordinationMode = mode;
    item.deliveryStatus = u"delivered"_s;
    item.senderDisplaySnapshot = {u"Planner"_s, u"plan"_s};
    item.recipientDisplaySnapshot = {u"Writer"_s, std::nullopt};
    if (withPayload) {
        WorkPayload payload;
        payload.agent2AgentItemId = item.id;
        payload.message = u"Write the summary."_s;
        payload.executionStatus = u"running"_s;
        summary.payload = payload;
    }
    return summary;
}

// The worker's name has outer spaces and its alias is blank, so a correct row reads just "Writer".
DelegatedWorkResult resultOf(const QString &finalOutput)
{
    DelegatedWorkResult result;
    result.agent2AgentItemId = u"item-1"_s;
    result.status = u"completed"_s;
    result.workerDisplaySnapshot = {u" Writer "_s, u" "_s};
    result.finalOutput = finalOutput;
    return result;
}

TEST(AgentSnapshotTextTest, NamesAnAgentFromTheTrimmedNameAndAlias)
{
    const struct
    {
        QString name;
        std::optional<QString> alias;
        QString expected;
    } cases[] = {
        {u"Writer"_s, u"wr"_s, u"Writer (wr)"_s},
        {u"  Writer \n"_s, u" wr "_s, u"Writer (wr)"_s},
        {u"Writer"_s, std::nullopt, u"Writer"_s},
        {u"Writer"_s, u"   "_s, u"Writer"_s},
        {u""_s, u"wr"_s, u"wr"_s},
        {u" \t"_s, u" wr"_s, u"wr"_s},
        {u""_s, std::nullopt, u"unknown agent"_s},
        {u"  "_s, u"  "_s, u"unknown agent"_s},
    };
    // Both parts are trimmed before they are judged empty. Name and alias give "Writer (wr)",
    // either one alone stands without brackets, and neither gives "unknown agent".
    for (const auto &c : cases) {
        EXPECT_EQ(agentSnapshotText({c.name, c.alias}), c.expected) << c.name.toStdString();
    }
}

TEST(WorkDetailRowsTest, APeerItemShowsNoDelegatedResult)
{
    // Peer work gets no result section, and the buttons row ends the list.
    EXPECT_EQ(lines(WorkDetailRows::build(summaryOf(u"peer"_s), std::nullopt, false, false)),
              QStringList({u"# Incoming Work detail"_s, u"Status: running"_s,
                           u"Coordination: Peer Work"_s, u"Route: Planner (plan) -> Writer"_s,
                           u"# Task context"_s, u"Write the summary."_s, u"[buttons]"_s}));
}

TEST(WorkDetailRowsTest, ADelegatedItemBeforeAndAfterItsResult)
{
    auto summary = summaryOf(u"delegated"_s);
    summary.item.supervisorRunId = u"run-sup"_s;
    // The supervisor run appears as a plain value, while the worker run is an action row that
    // carries the run id.
    summary.payload->triggeredRunId = u"run-w"_s;
    const QStringList head{u"# Delegated Work detail"_s,
                           u"Status: running"_s,
                           u"Coordination: Delegated Work"_s,
                           u"Route: Planner (plan) -> Writer"_s,
                           u"Supervisor run: run-sup"_s,
                           u"[run] Worker run: run-w -> run-w"_s,
                           u"# Task context"_s,
                           u"Write the summary."_s};
    EXPECT_EQ(lines(WorkDetailRows::build(summary, std::nullopt, false, false)),
              head + QStringList({u"[buttons]"_s}));

    auto result = resultOf(u"Done.\n<b>bold</b>"_s);
    // This id differs from the payload's run-w, so the rows prove that each section shows its own
    // run.
    result.triggeredRunId = u"run-r"_s;
    const QStringList resultRows{u"# Delegated result"_s, u"Result status: completed"_s,
                                 u"Worker: Writer"_s, u"[run] Worker run: run-r -> run-r"_s};
    EXPECT_EQ(lines(WorkDetailRows::build(summary, result, false, false)),
              head + resultRows + QStringList({u"<Show final output>"_s, u"[buttons]"_s}));
    // The opened output is a single row directly after its toggle, with the line break and the
    // tags kept as literal text.
    EXPECT_EQ(
        lines(WorkDetailRows::build(summary, result, true, false)),
        head + resultRows
            + QStringList({u"<Hide final output>"_s, u"| Done.\n<b>bold</b>"_s, u"[buttons]"_s}));
    // "chat" is supervised as well.
    EXPECT_EQ(WorkDetailRows::build(summaryOf(u"chat"_s), std::nullopt, false, false)[0].label,
              u"Delegated Work detail"_s);
}

TEST(WorkDetailRowsTest, AFailedResultAndBlankFinalOutputs)
{
    const auto summary = summaryOf(u"delegated"_s);
    const struct
    {
        std::optional<WorkFailure> failure;
        QString finalOutput;
        QStringList expected;
    } cases[] = {
        {WorkFailure{.code = u"run_failed"_s, .message = u"The worker stopped."_s},
         u""_s,
         {u"run_failed: !The worker stopped."_s}},
        {WorkFailure{.code = u""_s, .message = u""_s}, u" \n\t"_s, {u": !"_s}},
        {std::nullopt, u"  \n "_s, {}},
        {std::nullopt, u"x"_s, {u"<Show final output>"_s}},
    };
    // The failure's code becomes the label and its message the value, so an empty failure still
    // yields a row, ": !". Output made of white space gives no toggle.
    for (const auto &c : cases) {
        auto result = resultOf(c.finalOutput);
        result.failure = c.failure;
        auto rows = lines(WorkDetailRows::build(summary, result, false, false));
        // Keeps what lies between the Worker row and the closing buttons row. In the first case
        // there are 11 rows and Worker is at index 8, so from is 9 and the length is 11 - 9 - 1 =
        // 1, the failure row.
        const auto from = rows.indexOf(u"Worker: Writer"_s) + 1;
        EXPECT_EQ(rows.mid(from, rows.size() - from - 1), c.expected)
            << c.finalOutput.toStdString();
    }
    auto failed = resultOf(QString());
    failed.failure = WorkFailure{.code = u"c"_s, .message = u"m"_s};
    const auto rows = WorkDetailRows::build(summary, failed, false, false);
    EXPECT_TRUE(std::ranges::any_of(rows, [](const auto &r) { return r.emphasised; }));
}

TEST(WorkDetailRowsTest, WithoutPayloadNoRunOutputsOrAttachments)
{
    const auto summary = summaryOf(u"delegated"_s, false);
    // With no payload the status reads "received", not the item's "delivered", and a fixed
    // sentence takes the place of the message.
    EXPECT_EQ(lines(WorkDetailRows::build(summary, std::nullopt, false, false)),
              QStringList({u"# Delegated Work detail"_s, u"Status: received"_s,
                           u"Coordination: Delegated Work"_s, u"Route: Planner (plan) -> Writer"_s,
                           u"# Task context"_s, u"Payload is not available."_s, u"[buttons]"_s}));
}

TEST(WorkDetailRowsTest, OutputsAndAttachmentsInTheirOrder)
{
    auto summary = summaryOf(u"peer"_s);
    summary.payload->expectedOutputs = {u"report"_s, u"<i>chart</i>"_s};
    // Zeta is placed before alpha so that sorting by name would fail the test.
    summary.payload->resolvedOutputs = {{u"zeta"_s, u"1"_s}, {u"alpha"_s, u"2\n3"_s}};
    WorkAttachment first;
    first.originalName = u"notes.txt"_s;
    first.copiedRelativePath = u"./tovrinai/incoming/items/item-1/attachments/notes.txt"_s;
    // An attachment without a copied path still gets its row, with nothing after the bar.
    WorkAttachment blank;
    blank.originalName = u"lost.bin"_s;
    summary.payload->attachments = {first, blank};
    auto rows = WorkDetailRows::build(summary, std::nullopt, false, false);
    // Skips the six rows before the outputs: heading, status, coordination, route, context heading
    // and message.
    EXPECT_EQ(lines(rows).mid(6),
              QStringList({u"# Expected outputs"_s, u"- report"_s, u"- <i>chart</i>"_s,
                           u"# Resolved outputs"_s, u"zeta: 1"_s, u"alpha: 2\n3"_s,
                           u"# Attachments"_s, u"@ notes.txt | "_s + first.copiedRelativePath,
                           u"@ lost.bin | "_s, u"[buttons]"_s}));
    // The last row is the buttons, so the one before it is the last attachment, compared here as a
    // whole.
    EXPECT_EQ(rows[rows.size() - 2].attachment, blank);

    // Hundreds are listed whole.
    summary.payload->expectedOutputs.clear();
    for (int i = 0; i < 300; ++i) {
        summary.payload->expectedOutputs << QString::number(i);
    }
    rows = WorkDetailRows::build(summary, std::nullopt, false, false);
    // The 300 outputs plus the task message, which is a text line too.
    EXPECT_EQ(std::ranges::count(rows, Kind::textLine, &WorkDetailRow::kind), 301);
}

TEST(WorkDetailRowsTest, TheAuditRows)
{
    auto summary = summaryOf(u"peer"_s);
    // Captures the summary by reference and rebuilds on each call, so changes made between calls
    // show up. The cut starts at the buttons row because the audit rows come after it.
    const auto tail = [&summary] {
        const auto all = lines(WorkDetailRows::build(summary, std::nullopt, false, true));
        return all.mid(all.indexOf(u"[buttons audit open]"_s));
    };
    EXPECT_EQ(tail(), QStringList({u"[buttons audit open]"_s, u"Work id: item-1"_s,
                                   u"Chain id: chain-1"_s}));
    // Parent item and source run are optional, and their rows appear once they are set.
    summary.item.parentItemId = u"item-0"_s;
    summary.item.sourceRunId = u"run-src"_s;
    EXPECT_EQ(tail(),
              QStringList({u"[buttons audit open]"_s, u"Work id: item-1"_s, u"Chain id: chain-1"_s,
                           u"Parent item: item-0"_s, u"Source run: run-src"_s}));
    summary.item.parentItemId.reset();
    EXPECT_EQ(tail().last(), u"Source run: run-src"_s);
    // Clearing the parent removes its row entirely: buttons, work id, chain id and source run
    // remain.
    EXPECT_EQ(tail().size(), 4);
}

} // namespace
} // namespace tovrin
