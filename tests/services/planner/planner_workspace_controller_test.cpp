/*
 * Tests how planner proposals are checked and written to an agent's workflow document. The plain
 * tests feed strings straight to the validator and the occurrence counter, while the fixture tests
 * bind a controller to an agent and then compare the files on disk with its revert snapshot. In
 * the fixture, an update takes the draft from the bound reader, keeps it as the snapshot, saves
 * the new text, runs the refresher and then emits changed. The counters for reads, refreshes and
 * notifications are shared between the reader, the refresher and the signal handler, so the
 * assertions on them depend on the order of calls within each test.
 */
#include "services/planner/planner_workspace_controller.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "services/workspace/agent_table_service.h"
#include "test_environment.h"

#include <QDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// The agent bound by default. Its id is also the name of its folder, so the literal a1 paths in
// later tests must change together with this value.
const QString kEditedAgent = u"a1"_s;

// The document the proposals are validated against: one skill, a goal and a step.
const QString kCurrent = u"---\nworkflow_title: \"Ledger\"\nskills_used:\n  - base.md\n---\n\n"
                         "## Goal\nKeep the books.\n\n## Steps\n1. Go\n"_s;

// Expected when the opening line itself is malformed, as with a space before the bracket or a
// language name in front of it. A correctly opened block with bad contents gets one of the two
// block messages instead.
const QString kFenceMessage =
    u"Planner returned an invalid handoff directive fence. The opening fence must be exactly "
    "```[!SEND_MESSAGE] or ```[!DELEGATE_WORK]."_s;
const QString kSendMessageBlock =
    u"Planner returned an invalid [!SEND_MESSAGE] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, and attachments:."_s;
const QString kDelegateWorkBlock =
    u"Planner returned an invalid [!DELEGATE_WORK] block. Check that it is fenced, closed, and "
    "only uses supported fields: to:, message:, attachments:, and expected_outputs:."_s;
// Expected when the target occurs zero times in the draft. An empty target gives this message too,
// because its count is 0.
const QString kTargetMissing = u"That part of the workflow has changed since this suggestion was "
                               "made, so it can no longer be applied safely."_s;
const QString kTargetRepeated = u"That text appears more than once in the workflow, so this "
                                "suggestion cannot be applied safely."_s;

// Builds the expected text with the service's own normalizer, so the table checks which body
// reaches it, for example with the fence stripped or CR LF turned into LF. It can't catch a fault
// in the normalizer itself; the retitled check after the loop spells its result out in full for
// that reason.
QString canonical(const QString &body)
{
    return PlannerService::normalizeWorkflowMarkdownPreservingCapabilities(kCurrent, body);
}

// Runs each proposal through the validator without binding an agent, since the current document is
// passed in as an argument.
TEST(PlannerWorkflowValidationTest, ProposalsAgainstOneCurrentDocument)
{
    struct Case
    {
        const char *name;
        QString proposal;
        // The accepted document, or the message.
        QString expected;
        // Chooses which field of the result is compared with the expected text: the markdown when
        // true, the error when false.
        bool ok;
    };
    const QString body = u"## Goal\nReconcile.\n\n## Steps\n1. Read the statement"_s;
    // Some rows pin down less obvious matching. The claim check ignores case and word boundaries,
    // so "taxi ran" is refused because it contains "i ran". Text marked as a comment is skipped
    // both when looking for claims and when looking for a heading, yet it stays in the accepted
    // document. An indented "12. Do it" counts as a numbered step, but a level three heading
    // doesn't count as a heading.
    const Case cases[] = {
        {"empty", u""_s, u"Planner returned an empty workflow."_s, false},
        {"blank", u" \r\n\t"_s, u"Planner returned an empty workflow."_s, false},
        {"fence only", u"```markdown\n```"_s, u"Planner returned an empty workflow."_s, false},
        {"capital MD fence", u"  ```MD\n"_s + body + u"\n```  "_s, canonical(body), true},
        {"markdown fence", u"```markdown\r\n"_s + body + u"\r\n```"_s, canonical(body), true},
        {"partial fence left alone", u"## Goal\nSee:\n```markdown\nquoted\n```"_s,
         canonical(u"## Goal\nSee:\n```markdown\nquoted\n```"_s), true},
        {"CR LF", u"## Goal\r\nReconcile.\r\n\r\n1. Read it\r\n"_s,
         canonical(u"## Goal\nReconcile.\n\n1. Read it"_s), true},
        {"front matter only", u"---\nworkflow_title: \"New\"\nskills_used:\n  - x.md\n---\n"_s,
         u"Planner returned frontmatter without workflow body text."_s, false},
        {"empty front matter only", u"---\n---"_s,
         u"Planner returned frontmatter without workflow body text."_s, false},
        {"numbered step only", u"Intro\n  12. Do it"_s, canonical(u"Intro\n  12. Do it"_s), true},
        {"level three headings only", u"### Goal\nText\n### Steps"_s,
         u"Planner returned workflow text without a heading or numbered step."_s, false},
        {"heading inside a comment", u"[!COMMENT]\n## Goal\n[/!COMMENT]\nPlain text"_s,
         u"Planner returned workflow text without a heading or numbered step."_s, false},
        {"claim in capitals", u"## Goal\nI RAN the report already."_s,
         u"Planner response claimed execution or workspace inspection."_s, false},
        {"claim inside words", u"## Goal\nThe taxi ran late."_s,
         u"Planner response claimed execution or workspace inspection."_s, false},
        {"claim only in a comment", u"## Goal\n[!COMMENT] I inspected it\n1. Go"_s,
         canonical(u"## Goal\n[!COMMENT] I inspected it\n1. Go"_s), true},
        {"spaced fence opener",
         u"## Steps\n1. Hand over\n``` [!SEND_MESSAGE]\nto: @clerk\nmessage: hi\n```"_s,
         kFenceMessage, false},
        {"directive after a language", u"## Steps\n```text [!DELEGATE_WORK]\n```"_s, kFenceMessage,
         false},
        {"unclosed send-message fence", u"## Steps\n```[!SEND_MESSAGE]\nto: @clerk\nmessage: hi"_s,
         kSendMessageBlock, false},
        {"unsupported delegate field",
         u"## Steps\n```[!DELEGATE_WORK]\nto: @clerk\nmessage: hi\ncolour: red\n```"_s,
         kDelegateWorkBlock, false},
        {"well-formed blocks",
         u"## Steps\n```[!SEND_MESSAGE]\nto: @clerk\nmessage: hi\n```\n```[!DELEGATE_WORK]\n"
         "to: @clerk\nmessage: sum it\nexpected_outputs: total\n```"_s,
         canonical(u"## Steps\n```[!SEND_MESSAGE]\nto: @clerk\nmessage: hi\n```\n"
                   "```[!DELEGATE_WORK]\nto: @clerk\nmessage: sum it\nexpected_outputs: total\n"
                   "```"_s),
         true},
    };
    PlannerService planner(AppPaths::instance());
    const PlannerWorkspaceController controller(planner);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlannerWorkflowValidationResult result =
            controller.validateWorkflowMarkdown(kCurrent, c.proposal);
        EXPECT_EQ(result.ok, c.ok);
        // The choice follows the expected outcome and not the actual one, so a proposal wrongly
        // accepted shows up here as an empty error against the expected message.
        EXPECT_EQ(c.ok ? result.markdown : result.error, c.expected);
        // The two fields exclude each other: an accepted proposal carries no error, and a refused
        // one carries no markdown that a caller could save by mistake.
        EXPECT_TRUE(c.ok ? result.error.isEmpty() : result.markdown.isEmpty());
    }
    // The proposal's own front matter changes the title but never the skills.
    const PlannerWorkflowValidationResult retitled = controller.validateWorkflowMarkdown(
        kCurrent, u"---\nworkflow_title: \"Books\"\nskills_used:\n  - other.md\n---\n## Goal\nX"_s);
    // The title comes from the proposal, while base.md from the current document replaces
    // other.md. A blank line is also put between the front matter and the body.
    EXPECT_EQ(retitled.markdown,
              u"---\nworkflow_title: \"Books\"\nskills_used:\n  - base.md\n---\n\n## Goal\nX"_s);
}

TEST(PlannerWorkflowValidationTest, CountsOccurrencesWithoutOverlap)
{
    struct Case
    {
        QString text;
        QString target;
        int count;
    };
    // After a match the search resumes behind it. In "aaaaa" the match at 0 leaves only two
    // characters, giving 1, while "aaaaaa" matches at 0 and 3, giving 2. An empty target gives 0,
    // which lets the patch code treat it as missing.
    const Case cases[] = {
        {u"aaaaa"_s, u"aaa"_s, 1}, {u"aaaaaa"_s, u"aaa"_s, 2},  {u"abc"_s, u""_s, 0},
        {u"abc"_s, u"x"_s, 0},     {u"a-b-a-b"_s, u"a-b"_s, 2}, {u""_s, u"a"_s, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PlannerWorkspaceController::countOccurrences(c.text, c.target), c.count)
            << c.text.toStdString() << " / " << c.target.toStdString();
    }
}

// Gives each test a fresh planner and controller on top of the test environment, with a scripted
// editor whose calls are counted.
class PlannerWorkspaceControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        // The environment comes first, so that the planner is built from the application paths
        // after the base class has prepared them.
        TestEnvironment::SetUp();
        m_planner = std::make_unique<PlannerService>(AppPaths::instance());
        m_controller = std::make_unique<PlannerWorkspaceController>(*m_planner);
        QObject::connect(m_controller.get(), &PlannerWorkspaceController::changed,
                         [this] { ++notifications; });
    }
    void TearDown() override
    {
        // Teardown mirrors the setup: the controller was built on a reference to the planner, so
        // it goes first, and both are gone before the environment is dismantled.
        m_controller.reset();
        m_planner.reset();
        TestEnvironment::TearDown();
    }

    PlannerWorkspaceController &controller() { return *m_controller; }
    PlannerService &planner() { return *m_planner; }

    // Binds the agent with a draft reader answering the editor text (saving it first, as the
    // editor does) and a refresher that records when it runs.
    void bindEditor(const QString &agentId = kEditedAgent)
    {
        // The lambdas are ordinary functions that return the task of a member coroutine. The agent
        // id is passed by value into that coroutine's frame, so a suspended read doesn't depend on
        // the lambda's captures still being alive.
        m_controller->bind(
            agentId, [this, agentId]() { return readEditor(agentId); },
            [this]() { return refreshEditor(); });
    }

    // Plays the editor. With text set it saves that text and returns it, so the stored document
    // changes even before the proposal is written; otherwise it answers with whatever is stored.
    QCoro::Task<QString> readEditor(QString agentId)
    {
        ++draftReads;
        if (editorText) {
            // Copied before the suspension, so that the text returned is the text saved even if a
            // test changes the member in between.
            const QString text = *editorText;
            co_await m_planner->savePlan(agentId, text);
            co_return text;
        }
        QString stored = co_await m_planner->readPlan(agentId);
        co_return stored;
    }

    QCoro::Task<> refreshEditor()
    {
        ++refreshes;
        // Remembers how many notifications had been seen when the refresh ran, which lets a test
        // prove that the editor is refreshed before changed is emitted.
        refreshedAfterNotifications = notifications;
        co_return;
    }

    // Reads the file from disk without going through the planner, so the assertions see what was
    // really stored.
    QString document(const QString &agentId = kEditedAgent) const
    {
        return readUnderAgents(agentId + u"/instructions/agent_workflow.md"_s);
    }

    int notifications = 0;
    int draftReads = 0;
    int refreshes = 0;
    // Starts at -1 because 0 is a meaningful result: a refresh that ran before the first
    // notification.
    int refreshedAfterNotifications = -1;
    // No value means the editor has nothing unsaved and the stored document is read. An empty
    // string is different: it is a blank draft, which is saved and returned as such.
    std::optional<QString> editorText;

private:
    std::unique_ptr<PlannerService> m_planner;
    std::unique_ptr<PlannerWorkspaceController> m_controller;
};

// A missing agent id and a blank one must behave alike: the six write calls fail with the same
// error, while the revert and the draft read finish quietly.
CORO_TEST_F(PlannerWorkspaceControllerTest, EveryWriteButTheRevertNeedsABoundAgent)
{
    const std::optional<QString> agents[] = {std::nullopt, u" "_s};
    for (const std::optional<QString> &agent : agents) {
        controller().bind(agent, {}, {});
        QStringList errors;
        const QList<PlannerPatchOp> noOperations;
        errors << co_await test::errorTextOf(controller().applyWorkflowUpdate(u"## Goal"_s));
        errors << co_await test::errorTextOf(controller().applyWorkflowPatch(u"a"_s, u"b"_s));
        // Even an empty list is refused here, so the check for an agent has to come before the
        // shortcut that lets an empty list succeed.
        errors << co_await test::errorTextOf(controller().applyWorkflowPatches(noOperations));
        errors << co_await test::errorTextOf(
            controller().applyTableUpdate(u"t"_s, u"d"_s, u"id"_s, std::nullopt));
        errors << co_await test::errorTextOf(controller().applyScalarUpdate(u"s"_s, u"d"_s));
        errors << co_await test::errorTextOf(controller().applyPageUpdate(u"p"_s, u"<html/>"_s));
        // The usual ASSERT macros contain a plain return, which a coroutine can't have, hence the
        // CO_ variants in these tests.
        CO_ASSERT_EQ(errors.size(), 6);
        for (const QString &error : errors) {
            EXPECT_EQ(error, u"Bad state: No agent selected."_s);
        }
        co_await controller().revertLastPlannerChange();
        const QString draft = co_await controller().flushAndReadDraft();
        EXPECT_TRUE(draft.isEmpty());
    }
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(QDir(underAgents(kEditedAgent)).exists());
}

// Follows one update from an unsaved draft to its revert. The stored document and the draft differ
// by step 2, so the snapshot shows which of them was kept.
CORO_TEST_F(PlannerWorkspaceControllerTest, UpdateKeepsTheUnsavedDraftForOneRevert)
{
    co_await planner().savePlan(kEditedAgent, kCurrent);
    editorText = kCurrent + u"2. Unsaved edit\n"_s;
    bindEditor();
    co_await controller().applyWorkflowUpdate(
        u"```markdown\n---\nworkflow_title: \"Books\"\nskills_used:\n  - dropped.md\n---\n"
        "## Goal\nReconcile.\nUse skill: fresh.md\n```"_s);
    // The draft's skills, plus the skill the new body names when the store saves it.
    EXPECT_EQ(document().toStdString(),
              u"---\nworkflow_title: \"Books\"\nskills_used:\n  - base.md\n"
              "  - fresh.md\n---\n\n## Goal\nReconcile.\nUse skill: fresh.md"_s.toStdString());
    EXPECT_EQ(controller().revertSnapshot().value_or(u"<none>"_s).toStdString(),
              editorText->toStdString());
    // One read serves both the validation and the snapshot. The 0 two lines below means the
    // refresh ran before the single notification was counted.
    EXPECT_EQ(draftReads, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(refreshedAfterNotifications, 0);
    EXPECT_EQ(notifications, 1);

    // With the text cleared the reader can no longer save the draft on its own, so finding it in
    // the document afterwards proves that the revert wrote it.
    editorText.reset();
    co_await controller().revertLastPlannerChange();
    EXPECT_EQ(document(), kCurrent + u"2. Unsaved edit\n"_s);
    EXPECT_FALSE(controller().revertSnapshot());
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(refreshes, 2);
    // The first revert used up the snapshot, so a second one must neither write nor refresh nor
    // notify.
    co_await controller().revertLastPlannerChange();
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(refreshes, 2);
}

CORO_TEST_F(PlannerWorkspaceControllerTest, BlankSnapshotIsDroppedWithoutOverwritingTheDocument)
{
    editorText = u""_s;
    bindEditor();
    co_await controller().applyWorkflowUpdate(u"## Goal\nReconcile.\n1. Go"_s);
    // Passes only if a snapshot exists and is empty; a missing one would compare unequal. Qt
    // treats null and empty strings as equal, so QString() stands for the blank draft.
    EXPECT_EQ(controller().revertSnapshot(), QString());
    const QString written = document();
    EXPECT_TRUE(written.endsWith(u"## Goal\nReconcile.\n1. Go"_s));
    editorText.reset();
    co_await controller().revertLastPlannerChange();
    EXPECT_EQ(document(), written);
    EXPECT_FALSE(controller().revertSnapshot());
    // One notification for the update and one for dropping the snapshot, even though the revert
    // left the document alone.
    EXPECT_EQ(notifications, 2);
}

CORO_TEST_F(PlannerWorkspaceControllerTest, PatchesReplaceExactlyOnceOrWriteNothing)
{
    co_await planner().savePlan(kEditedAgent, kCurrent + u"2. aaaaa\n3. bbbbbb\n"_s);
    const QString before = document();
    bindEditor();

    struct Refusal
    {
        QString target;
        QString message;
    };
    // "bbb" fits twice into "bbbbbb" without overlap, so it is ambiguous. The other two count as 0
    // and are reported as missing.
    const Refusal refusals[] = {
        {u"bbb"_s, kTargetRepeated}, {u"zzz"_s, kTargetMissing}, {u""_s, kTargetMissing}};
    for (const Refusal &refusal : refusals) {
        const PlannerPatchApplyResult result =
            co_await controller().applyWorkflowPatch(refusal.target, u"x"_s);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, refusal.message);
    }
    // The second operation's target exists only after the first, and the second fails.
    const QList<PlannerPatchOp> failing = {
        {u"1. Go"_s, u"1. Go now"_s}, {u"Go now"_s, u"Go later"_s}, {u"missing"_s, u"x"_s}};
    const PlannerPatchApplyResult failed = co_await controller().applyWorkflowPatches(failing);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, kTargetMissing);
    // Two of the three operations succeeded in memory, but the list is all or nothing: no text is
    // saved, no snapshot is kept and no one is told.
    EXPECT_EQ(document(), before);
    EXPECT_FALSE(controller().revertSnapshot());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(refreshes, 0);

    // "aaa" occurs once in "aaaaa" when counted without overlap, so the patch is allowed. It
    // replaces the first three letters and leaves "caa".
    const PlannerPatchApplyResult single =
        co_await controller().applyWorkflowPatch(u"aaa"_s, u"c"_s);
    EXPECT_TRUE(single.ok);
    EXPECT_FALSE(single.message);
    EXPECT_TRUE(document().contains(u"\n2. caa\n"_s));
    EXPECT_EQ(controller().revertSnapshot(), before);

    // The refused patches may have read the draft as well, so the count is taken here and compared
    // relative to this point.
    const int reads = draftReads;
    const QList<PlannerPatchOp> chained = {{u"1. Go"_s, u"1. Go now"_s},
                                           {u"Go now"_s, u"Go later"_s}};
    const PlannerPatchApplyResult both = co_await controller().applyWorkflowPatches(chained);
    EXPECT_TRUE(both.ok);
    EXPECT_EQ(draftReads, reads + 1);
    EXPECT_TRUE(document().contains(u"\n1. Go later\n2. caa\n"_s));
    // The snapshot is the text before the whole list, not before its last operation, and it
    // already holds the earlier patch. The copy is needed because replace changes the string it is
    // called on.
    EXPECT_EQ(*controller().revertSnapshot(), QString(before).replace(u"aaaaa"_s, u"caa"_s));
    // The two landed calls count once each, so the list with two operations adds one notification
    // and one refresh.
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(refreshes, 2);

    // An empty list reads and writes nothing.
    const QList<PlannerPatchOp> noOperations;
    const PlannerPatchApplyResult none = co_await controller().applyWorkflowPatches(noOperations);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(draftReads, reads + 1);
    EXPECT_EQ(notifications, 2);
}

CORO_TEST_F(PlannerWorkspaceControllerTest, SnapshotBelongsToTheAgentItWasTakenFor)
{
    co_await planner().savePlan(kEditedAgent, kCurrent);
    co_await planner().savePlan(u"a2"_s, kCurrent + u"2. Other\n"_s);
    bindEditor();
    co_await controller().applyWorkflowUpdate(u"## Goal\nNew"_s);
    EXPECT_EQ(notifications, 1);
    // Binding the same agent again keeps its snapshot and stays silent, so an editor can swap its
    // callbacks without losing the revert.
    bindEditor();
    EXPECT_TRUE(controller().revertSnapshot());
    EXPECT_EQ(notifications, 1);

    // Switching agents drops the snapshot and notifies once. Otherwise the revert below would
    // write the first agent's text into the second agent's document.
    bindEditor(u"a2"_s);
    EXPECT_FALSE(controller().revertSnapshot());
    EXPECT_EQ(notifications, 2);
    const QString other = document(u"a2"_s);
    co_await controller().revertLastPlannerChange();
    EXPECT_EQ(document(u"a2"_s), other);

    controller().bind(std::nullopt, {}, {});
    EXPECT_EQ(notifications, 2);
    // Nothing is left to clear, so no notification follows; changed is emitted only when there was
    // a snapshot to drop.
    controller().clearRevertSnapshot();
    EXPECT_EQ(notifications, 2);

    // Without a draft reader the stored document is the draft.
    controller().bind(kEditedAgent, {}, {});
    co_await controller().applyWorkflowUpdate(u"## Goal\nNewer"_s);
    EXPECT_TRUE(controller().revertSnapshot()->endsWith(u"## Goal\nNew"_s));
    controller().clearRevertSnapshot();
    EXPECT_FALSE(controller().revertSnapshot());
    // Two more since the last check: one for the update and one for clearing its snapshot. Binding
    // added none, as no snapshot was held.
    EXPECT_EQ(notifications, 4);
    // Reads the second agent's plan while the first is bound, so the direct read goes by its
    // argument and not by the binding.
    const QString direct = co_await controller().readPlanDirect(u"a2"_s);
    EXPECT_EQ(direct, other);
}

CORO_TEST_F(PlannerWorkspaceControllerTest, DataDefinitionsGoToTheirStoresAndCallBack)
{
    co_await planner().savePlan(kEditedAgent, kCurrent);
    bindEditor();
    // Lands a workflow change first, so there is a snapshot that the data updates below could
    // disturb.
    co_await controller().applyWorkflowPatch(u"1. Go"_s, u"1. Went"_s);
    const std::optional<QString> snapshot = controller().revertSnapshot();
    QStringList calls;
    controller().setOnTableUpdated([&calls](const QString &name) { calls << u"table "_s + name; });
    controller().setOnScalarUpdated(
        [&calls](const QString &name) { calls << u"scalar "_s + name; });
    controller().setOnPageUpdated([&calls](const QString &name) { calls << u"page "_s + name; });

    const QStringList columns = {u"account_id"_s, u"amount"_s};
    co_await controller().applyTableUpdate(u"cash"_s, u"Cash per account"_s, u"account_id"_s,
                                           columns);
    co_await controller().applyScalarUpdate(u"net_worth"_s, u"Total in EUR"_s);
    co_await controller().applyPageUpdate(u"brief"_s, u"<html><body></body></html>"_s);
    EXPECT_EQ(calls, (QStringList{u"table cash"_s, u"scalar net_worth"_s, u"page brief"_s}));
    // One from the patch and one from each of the three data updates. These updates notify but
    // leave the workflow's snapshot as it was.
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(controller().revertSnapshot(), snapshot);

    // Reads back through the stores themselves, which shows that the definitions were saved under
    // the bound agent.
    const std::optional<AgentTableDefinition> table =
        co_await AgentTableService::instance().getTable(kEditedAgent, u"cash"_s);
    CO_ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->keyField, u"account_id"_s);
    EXPECT_EQ(table->columns, (QStringList{u"account_id"_s, u"amount"_s}));
    const QList<AgentScalar> scalars =
        co_await AgentScalarService::instance().listScalars(kEditedAgent);
    CO_ASSERT_EQ(scalars.size(), 1);
    EXPECT_EQ(scalars.first().description, u"Total in EUR"_s);
    EXPECT_TRUE(FileIo::exists(underAgents(u"a1/pages/brief.html"_s)));

    // A store's refusal reaches the caller; nothing is called back or notified.
    const QString error =
        co_await test::errorTextOf(controller().applyPageUpdate(u"a/b"_s, u"<html/>"_s));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(calls.size(), 3);
    EXPECT_EQ(notifications, 4);
}

// A snapshot may be replaced only once the new text is saved. If a failed save replaced it, a
// revert would lose the text from before the last change that did land.
CORO_TEST_F(PlannerWorkspaceControllerTest, FailedSaveKeepsTheSnapshotOfTheLastLandedChange)
{
    co_await planner().savePlan(kEditedAgent, kCurrent);
    bindEditor();
    co_await controller().applyWorkflowUpdate(u"## Landed\n1. Go"_s);
    const std::optional<QString> landed = controller().revertSnapshot();
    CO_ASSERT_TRUE(landed.has_value());
    EXPECT_TRUE(landed->contains(u"Keep the books."_s)) << landed->toStdString();
    const int notified = notifications;
    const int refreshed = refreshes;

    // A file where the instructions folder belongs makes every later save fail.
    QDir(underAgents(u"a1/instructions"_s)).removeRecursively();
    putUnderAgents(u"a1/instructions"_s, QByteArray("x"));
    // This reader answers from memory, so the draft is available although the storage is broken,
    // and the calls get as far as the save. The agent is the same, so the snapshot survives the
    // new binding.
    controller().bind(
        kEditedAgent, []() -> QCoro::Task<QString> { co_return u"## Landed\n1. Go"_s; },
        [this]() { return refreshEditor(); });
    const QString updateError =
        co_await test::errorTextOf(controller().applyWorkflowUpdate(u"## New"_s));
    EXPECT_FALSE(updateError.isEmpty());
    // The draft now starts with "Landed" while the snapshot holds "Keep the books.", so a snapshot
    // replaced too early would differ here.
    EXPECT_EQ(controller().revertSnapshot(), landed);
    QList<PlannerPatchOp> patches;
    // The target occurs exactly once in the draft, so the patch passes its own check and the error
    // can come from the save.
    patches.append(PlannerPatchOp{QStringLiteral("Landed"), QStringLiteral("Patched")});
    QCoro::Task<PlannerPatchApplyResult> patching =
        controller().applyWorkflowPatches(std::move(patches));
    const QString patchError = co_await test::errorTextOf(std::move(patching));
    EXPECT_FALSE(patchError.isEmpty());
    EXPECT_EQ(controller().revertSnapshot(), landed);
    EXPECT_EQ(notifications, notified);
    EXPECT_EQ(refreshes, refreshed);
}

} // namespace
