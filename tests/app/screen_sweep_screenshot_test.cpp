// Every screen of the studio, in both themes and at the window's smallest, first and a large
// size, photographed and judged for what a user can read (readability_check.h): texts fit or are
// cut with an ellipsis and a tooltip, no controls overlap, and every text stands out from what is
// behind it. Each case opens its screen in the other theme, switches the theme while the screen is
// open, as the settings do, and judges the picture once the change has settled.
//
// The cases: three tables of screens and how to open them (tabScreens, consoleScreens,
// windowScreens), taken in each theme and size. A case's name is
// "<theme>_<width>x<height>_<part>/ScreenSweep.Reads/<screen>"; run one alone with --gtest_filter,
// for example
//     screen_sweep_tests --gtest_filter='light_1024x700_consoles/ScreenSweep.Reads/run_console'
// Its picture is saved as tests/screenshots/sweep_<theme>_<size>_<screen>.png in the build
// folder. CTest runs one process per theme, size and part (ScreenSweep.<theme>_<size>_<part>),
// in which each screen is opened in one running studio.
#include "app/app_environment.h"
#include "app/app_services.h"
#include "app/my_app.h"
#include "app/web_module.h"
#include "controllers/app_themes.h"
#include "controllers/home/window_chrome_controller.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "controllers/theme_notifier.h"
#include "dev_cloud_process.h"
#include "incoming_items_fixture.h"
#include "models/a2a/activity_event.h"
#include "models/file_io.h"
#include "models/html_report_message.h"
#include "models/json_support.h"
#include "models/message.h"
#include "models/timestamp.h"
#include "pane_test.h"
#include "readability_check.h"
#include "report_messages.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_launch_options.h"
#include "services/config/app_paths.h"
#include "services/mcp/mcp_service.h"
#include "services/workflow/planner_service.h"
#include "test_paths.h"
#include "ui/feedback/feedback_page.h"
#include "ui/home/chat_page.h"
#include "ui/home/editor_panel.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/workspace_view.h"
#include "ui/mcp_setup/mcp_servers_sidebar.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/settings/account_sign_in_dialog.h"
#include "ui/settings/first_time_settings_page.h"
#include "ui/settings/provider_model_section.h"
#include "ui/settings/settings_dialog.h"
#include "ui/theme_transition.h"
#include "ui/usage/fleet_agent_list.h"
#include "ui/usage/fleet_usage_page.h"
#include "ui/usage/usage_day_card.h"
#include "ui/usage/usage_panel.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/segmented_choice.h"
#include "usage_logs.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// Declared ahead of Screen, whose callbacks take it by reference. The screens reach the running
// program only through that parameter, so gtest can build the tables and name the cases before any
// studio has been started.
class Studio;

// One screen of the sweep: how to open it in the running studio (giving the widget whose controls
// are judged, null when it did not open) and how to leave it again.
struct Screen
{
    // Ends both the gtest case name and the picture's file name. It has to be unique in its part
    // for gtest, and over all three parts so that two screens of one theme and size don't write
    // the same picture.
    const char *name;
    // The widget it returns is handed on to chooseTheme and bringIntoSight, which may cast it to
    // the type that open is known to return. Null fails the case.
    std::function<QWidget *(Studio &)> open;
    // Has to bring the studio back to the plain workspace, because the next screen opens in the
    // same running program. The test skips it when empty.
    std::function<void(Studio &)> close;
    // How the screen changes the theme when it offers the choice itself; otherwise the theme
    // changes as the settings' choice makes it (through the root view's notifier).
    std::function<void(QWidget *root, bool light)> chooseTheme;
    // What the screen brings into sight before it is photographed (may be empty).
    std::function<void(QWidget *root)> bringIntoSight;
};

// The program's root view over its real services, signed in at the local cloud, with two agents
// whose folders hold one of everything the panes show.
class Studio final : public test::PaneTest
{
public:
    // gtest's Test leaves TestBody() pure virtual, so it needs a body before a Studio can be
    // created with new. The studio is used as a plain object and never run as a test itself.
    void TestBody() override {}

    // Brings the program up in the order its parts depend on: local cloud, settings, services,
    // sign-in, files on disk, root view. False means that the cloud was not ready, the sign-in
    // gave no user id, the agents did not load or the first work did not end in time. stop() can
    // follow either result.
    bool start()
    {
        // gtest calls SetUp() only for tests it runs, so the studio calls it by hand; stop() calls
        // the matching TearDown().
        PaneTest::SetUp();
        m_cloud = std::make_unique<test::DevCloudProcess>(
            QString::fromUtf8(TOVRIN_DEVCLOUD_PATH), tempFolder(u"cloud"_s) + u"/state.json"_s);
        if (!QCoro::waitFor(m_cloud->waitUntilReady())) {
            return false;
        }
        // The settings name the local cloud before the services are built, so the sign-in below
        // runs with that choice already made.
        m_cloud->useInSettings();
        m_services = std::make_shared<AppServices>();
        // waitFor() spins an event loop until the coroutine has finished, which lets this plain
        // function use asynchronous calls one after the other.
        const AccountSession session =
            QCoro::waitFor(m_cloud->signIn(m_services->accountAuthService(), u"ana@example.com"_s));
        if (session.uid.isEmpty()) {
            return false;
        }
        useOpenAiForRuns();
        // The files have to be complete before the root view exists, since its first load of the
        // agents is what the wait at the end of start() looks for.
        writeFixture();
        m_root = new MyApp(AppEnvironment(AppLaunchOptions::current(), m_services));
        m_root->chatPage().setWebPanels(WebModule::makers(std::make_shared<WebModule>(
            m_services->externalUrlService(), QString::fromUtf8(TOVRIN_WEB_MODULE_PATH))));
        m_shot.emplace(m_root, QSize(1400, 900));
        // Both waits are needed: the agents may be loaded while other tasks of the page still run.
        // The second wait starts only if the first one succeeded.
        return waitUntil([&] { return state().agentsLoaded(); }, 30s) && idle();
    }

    // Takes the program down in reverse: the page's state is disposed and its remaining work
    // awaited while the view still exists, then the view goes, then the services it was built on,
    // and last the cloud they are signed in at.
    void stop()
    {
        // Null when start() gave up before the root view was made; the rest of the teardown still
        // applies then.
        if (m_root) {
            ChatPageState &page = state();
            page.dispose();
            QCoro::waitFor(page.waitForClosingWork());
            waitUntil([&] { return page.tasks().runningCount() == 0; });
            delete m_root;
            m_root = nullptr;
        }
        m_shot.reset();
        m_services.reset();
        m_cloud.reset();
        PaneTest::TearDown();
    }

    // These accessors dereference what start() made, without a check, so they may be used only
    // after a successful start() and before stop().
    MyApp &root() const { return *m_root; }
    ChatPage &page() const { return m_root->chatPage(); }
    ChatPageState &state() const { return page().state(); }
    AppServices &services() const { return *m_services; }
    test::WidgetScreenshot &shot() { return *m_shot; }

    // Waits for the new size to show, as a window system may apply a geometry later than it is
    // asked for. A screen opened before that would be laid out for the previous case's size.
    void resize(QSize size)
    {
        m_root->setGeometry(QRect(QPoint(0, 0), size));
        waitUntil([&] { return m_root->size() == size; });
    }

    // Uses the same notifier that the test reads back after the change to confirm which theme is
    // in force.
    void setTheme(const AppTheme &theme) { m_root->themeNotifier().setTheme(theme); }

    // The screen's work has ended, a change of theme has faded in and what the window shows has
    // stopped changing.
    bool settle()
    {
        // The order matters: work that is still running can change the screen, and a running fade
        // would mix the colours of both themes. The picture is taken last, and not at all if one
        // of the waits before it fails.
        return idle() && waitUntil([] { return !ThemeTransition::isRunning(); }) && m_shot->take();
    }

    // Allows 30 seconds instead of the helper's default, and gives false if tasks are still
    // running by then.
    bool idle() const
    {
        return waitUntil([&] { return state().tasks().runningCount() == 0; }, 30s);
    }

    // The modal dialog open over the window, once there is one.
    ModalDialog *dialog() const
    {
        // Asked for again at every poll, since the dialog may not exist yet at the first. When the
        // wait runs out, the result is whatever the last poll found: null, or a dialog that is not
        // visible yet.
        ModalDialog *open = nullptr;
        waitUntil([&] {
            open = ModalDialog::openIn(m_root);
            return open != nullptr && open->isVisible();
        });
        return open;
    }

    // Keeps a task a screen started until the screen is closed.
    void keep(QCoro::Task<> task) { m_pending.emplace_back(std::move(task)); }
    // Call it after the dialog or page has been told to close: a kept task waits for the user's
    // answer and can't end before that. Once the waits are over the task objects are dropped,
    // which leaves the list empty for the next screen.
    void finishPending()
    {
        for (QCoro::Task<> &task : m_pending) {
            waitUntil([&] {
                // Carries out pending deleteLater() calls at each poll. Qt holds such deletions
                // back until control returns to the right event loop, so without this a task that
                // waits for its dialog to be destroyed could stay unfinished here.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return task.isReady();
            });
        }
        m_pending.clear();
    }

    // The workspace with the agent selected, the tab open and the right pane in mode.
    QWidget *showTab(const QString &agentId, const QString &tabId,
                     ChatPageState::RightPaneMode mode = ChatPageState::RightPaneMode::run)
    {
        // The agent is selected before the tab is opened because the tab id is opened for the
        // current agent: "planner" means a1's or a2's plan depending on the selection. The whole
        // window is returned, so the lists and panes around the tab are judged too.
        ChatPageState &page = state();
        page.showWorkspace();
        page.selectAgent(agentId);
        page.openEditorTab(tabId);
        page.setRightPaneMode(mode);
        return m_root;
    }

    // The workspace as it was first shown: the first agent, only the pinned tab.
    void resetWorkspace()
    {
        ChatPageState &page = state();
        page.showWorkspace();
        page.selectAgent(u"a1"_s);
        // A copy of the list, because closing a tab changes the page's own list while this loop is
        // walking through it.
        const QStringList tabs = page.openEditorTabs();
        for (const QString &tab : tabs) {
            page.closeEditorTab(tab);
        }
        page.setRightPaneMode(ChatPageState::RightPaneMode::run);
    }

private:
    void writeFixture();

    std::unique_ptr<test::DevCloudProcess> m_cloud;
    std::shared_ptr<AppServices> m_services;
    // Owned, though a raw pointer: start() makes it, and stop() deletes it at the one point where
    // the page's work has ended and the services are still alive.
    MyApp *m_root = nullptr;
    std::optional<test::WidgetScreenshot> m_shot;
    // Coroutines started by the open screen, such as a dialog waiting for its answer. They are
    // held here because open has to return while the dialog is still showing.
    std::vector<QCoro::Task<>> m_pending;
};

// The date is fixed to 1 April 2026, 09:30 local time unless another minute is given, so a
// transcript shows the same times in every run.
Message consoleMessage(const QString &text, bool isUser = false, bool isToolEvent = false,
                       int minute = 30)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    message.isToolEvent = isToolEvent;
    message.timestamp = Timestamp::fromLocal(2026, 4, 1, 9, minute, 0);
    return message;
}

// A card is told by its kind and its payload; the text "card" only fills the field that every
// message has.
Message cardMessage(QStringView kind, const Json &payload)
{
    Message message = consoleMessage(u"card"_s);
    message.kind = kind.toString();
    message.payload = payload;
    return message;
}

// Fills the account's folders before the program reads them. Agents, the plan and the run history
// go through the program's own services, so their files have the form it expects; the rest is
// written as plain files. The screen tables name several of these files in their tab ids, so a
// file renamed here has to be renamed there as well.
void Studio::writeFixture()
{
    const QString config = AppPaths::instance().accountConfigPath();
    // Appends to the text already in the file rather than replacing it, so settings written
    // earlier survive; a file that doesn't exist counts as empty. The planner and codegen_console
    // flags belong to the two consoles that consoleScreens opens.
    FileIo::writeTextAtomic(
        config, FileIo::readUtf8IfExists(config).value_or(QString())
                    + u"feature_flags_json = '{\"planner\":true,\"codegen_console\":true,"
                      "\"authentication_profiles\":true}'\n"_s);
    // One server is enough: the mcp_setup screen clicks the first row and fails to open when there
    // is none. Its id, "sheets", is also the one that the second agent's access request names.
    FileIo::writeBytesAtomic(AppPaths::instance().mcpConfigPath(),
                             R"({"mcpServers": {
                                 "sheets": {"command": "tovrin-missing-program", "name": "Sheets"}}})");

    // The first agent: a workflow, a profile, a schedule, a table, a page, memory, files, a
    // skill, an execution history, activity and a transcript with a tool call.
    auto researcher = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    researcher->alias = u"researcher"_s;
    researcher->acceptsIncomingWork = true;
    researcher->instructions =
        u"You prepare the weekly sales summary for the regional teams.\n\n- Keep it under one "
        "page.\n- Name every source."_s;
    researcher->isScheduled = true;
    // In cron's five fields this is minute 0 of hour 9 on any day of the month and in any month,
    // Monday to Friday: 09:00 on weekdays.
    researcher->cronSchedule = u"0 9 * * 1-5"_s;
    researcher->lastExecutionTime = Timestamp::now().addSecs(-5);
    researcher->executionStatus = u"completed"_s;
    researcher->selectedCapabilityKeys = {u"shell"_s};
    // The two flags after the text are isUser and isToolEvent. The user's request is set to minute
    // 29 and the others keep the default 30, so it comes before the run that answers it.
    researcher->messages = {
        consoleMessage(u"Summarise the week's orders and flag anything unusual."_s, true, false,
                       29),
        consoleMessage(u"[Execution Started]"_s),
        consoleMessage(u"Tool call: read_file({\"path\":\"files/orders.csv\"})\nTool result: "
                       "read_file -> region,total\nnorth,1200\nsouth,900\neast,1430\nwest,760"_s,
                       false, true),
        consoleMessage(u"Orders rose in three of four regions this week. The east grew by a "
                       "fifth, mostly from the new reseller, while the west fell for the second "
                       "week in a row and should be looked at before Friday's review."_s),
        consoleMessage(u"[Execution Finished]"_s),
    };
    // The second agent: request cards and a report in its transcript, incoming work.
    auto writer = std::make_shared<Agent>(u"a2"_s, u"Writer"_s, Timestamp::now());
    writer->folder = u"Reports"_s;
    // Fits the transcript below, which ends in a request for the user's input that nobody has
    // answered.
    writer->executionStatus = u"waiting_for_user"_s;
    const Json access{{"path", "/home/ana/reports/q3-sales.xlsx"},
                      {"access", "read_write"},
                      {"mcpServerId", "sheets"},
                      {"relatedToolName", "read_workbook"},
                      {"reason", "Compare this quarter with the last one"}};
    // The inner Json{...} spellings matter: nlohmann reads a braced list as an object only if each
    // item is a pair that starts with a string, and otherwise as an array. Here two finished
    // objects stand side by side, so "options" becomes an array. The second option has no
    // description, which puts both forms of an option on the card.
    const Json input{
        {"prompt", "Which region should the summary cover?"},
        {"reason", "The workbook has four regional sheets."},
        {"options",
         {Json{{"id", "north"}, {"label", "North"}, {"description", "Only the north sheet"}},
          Json{{"id", "all"}, {"label", "All regions"}}}}};
    // The run_console screen opens this agent for the sake of these messages: a plain request, an
    // HTML report and the two kinds of request card, all in one transcript.
    writer->messages = {
        test::userMessage(u"Write the quarterly summary from the workbook."_s),
        test::reportMessage(HtmlReportMessage::kType,
                            test::htmlReport(u"<h2>Quarterly sales</h2><p>Orders rose by a "
                                             "fifth in the east.</p>"_s,
                                             u"Quarterly sales"_s)
                                .toJson()),
        cardMessage(MessageKind::mcpAccessRequest, access),
        cardMessage(MessageKind::runtimeUserInputRequest, input),
    };
    // Waited for, so both agents are on disk before the plan and the files below are added for
    // them. The service object lives only for this call; what the studio later loads is what it
    // wrote.
    QCoro::waitFor(AgentService(AppPaths::instance()).saveAgents({researcher, writer}));

    QCoro::waitFor(PlannerService(AppPaths::instance())
                       .savePlan(u"a1"_s, u"---\nworkflow_title: \"Weekly sales summary\"\n---\n\n"
                                          "## Steps\n1. Read the week's orders from "
                                          "files/orders.csv.\n2. Compare them with last week.\n"
                                          "3. Write the summary page.\n"_s));
    // The table is a pair of files: the JSON describes it and the CSV holds the rows. The key
    // field, region, is the CSV's first column and is not repeated under "columns". The south row
    // ends in a comma, so one cell of the table is empty.
    putUnderAgents(u"a1/data/tables/orders.json"_s,
                   QByteArray(R"({"description": "Orders by region", "key_field": "region",)"
                              R"( "columns": ["total", "change", "notes"]})"));
    putUnderAgents(u"a1/data/tables/orders.csv"_s,
                   QByteArray("region,total,change,notes\r\nnorth,1200,+4%,steady\r\n"
                              "south,900,-2%,\r\neast,1430,+21%,new reseller\r\n"
                              "west,760,-9%,second fall in a row"));
    putUnderAgents(u"a1/pages/summary.html"_s,
                   QByteArray("<html><body style=\"font-family: sans-serif; margin: 24px\">"
                              "<h1>Weekly sales</h1><p>Orders rose in three regions.</p>"
                              "</body></html>"));
    putUnderAgents(u"a1/memory/memory_key_value.json"_s,
                   QByteArray(R"({"report_day": "Friday", "owner": {"team": "sales"}})"));
    putUnderAgents(u"a1/memory/memory_freeform.md"_s,
                   QByteArray("# Memory Notes\n\n- The west region has fallen twice.\n"));
    putUnderAgents(u"a1/files/orders.csv"_s,
                   QByteArray("region,total\nnorth,1200\nsouth,900\neast,1430\nwest,760\n"));
    putUnderAgents(u"a1/files/notes.md"_s,
                   QByteArray("# Notes\n\nAsk the east team about the new reseller.\n"));
    putUnderAgents(u"a1/logs/run.log"_s, QByteArray("started\nfinished\n"));
    putUnderAgents(u"a1/skills/weekly_report.md"_s,
                   QByteArray("---\nname: Weekly report\ndescription: Sums up the week\n"
                              "version: 1.0.0\ntools: []\n---\n\n# Instructions\n"
                              "- Start with numbers.\n"));

    ExecutionSessionService sessions(AppPaths::instance());
    // Two runs, one of each outcome: the first failed and has an error text, the second completed
    // and has none.
    for (int index = 1; index <= 2; ++index) {
        ExecutionSession session;
        session.id = u"exec_17975602200%1"_s.arg(index);
        session.agentId = u"a1"_s;
        session.status = index == 1 ? u"failed"_s : u"completed"_s;
        session.createdAt = Timestamp::fromLocal(2026, 4, 1, 9, index);
        // The first run goes from 09:01 to 09:11 and the second from 09:02 to 09:12, so the second
        // is the newest by either time.
        session.updatedAt = Timestamp::fromLocal(2026, 4, 1, 9, 10 + index);
        // The optional type is spelled out because a conditional expression needs a common type,
        // and a plain QString and nullopt have none.
        session.lastError =
            index == 1 ? std::optional<QString>(u"Provider timed out"_s) : std::nullopt;
        session.lastResponseId = u"resp_%1"_s.arg(index);
        session.messages = {
            Json{{"role", "user"}, {"content", "Summarise the week's orders"}},
            Json{{"role", "assistant"}, {"content", "Orders rose in three of four regions."}}};
        // The newest session's transcript runs past the window: cards of every role tone.
        for (int turn = 1; index == 2 && turn <= 30; ++turn) {
            // Thirty turns of two messages join the two above, 62 in all. Every third turn (3, 6,
            // up to 30) is answered by a tool and the other twenty by the assistant. For the first
            // session the loop's condition is false from the start, so it keeps its two messages.
            session.messages.push_back(
                Json{{"role", "user"}, {"content", u"Check region %1 again."_s.arg(turn)}});
            session.messages.push_back(
                Json{{"role", turn % 3 == 0 ? "tool" : "assistant"},
                     {"content", u"Region %1 moved within its usual range; no source reported an "
                                 "outage and the totals match the ledger."_s.arg(turn)}});
        }
        session.remoteToolSnapshots = {parseJson(
            u"{\"timestamp\": \"2026-04-01T09:12:00.000\", \"turn\": \"initial\", \"provider\": "
            u"\"openai\", \"model\": \"gpt-5-nano\", \"toolNames\": [\"read_file\"], \"tools\": "
            u"[{\"name\": \"read_file\", \"description\": \"Reads a file\"}]}"_s)};
        QCoro::waitFor(sessions.saveSession(session));
    }

    // One JSON object per line. The counter serves as both id and minute, and is raised only after
    // both have used it: act_0 at 09:00, act_1 at 09:01, up to act_3 at 09:03.
    QString activity;
    int minute = 0;
    for (const char *type : {"sent_work", "received_work", "completed_work_run", "note"}) {
        ActivityEvent event;
        event.id = u"act_%1"_s.arg(minute);
        event.agentId = u"a1"_s;
        event.type = QString::fromUtf8(type);
        event.createdAt = Timestamp::fromLocal(2026, 4, 1, 9, minute++);
        event.summary = u"Weekly summary: "_s + event.type;
        activity += dumpCompact(event.toJson()) + u'\n';
    }
    putUnderAgents(u"a1/activity/activity.jsonl"_s, activity);

    // Addressed to the first agent, for whom the incoming_work screen is opened, and sent in the
    // name of the second, so that the sender shown is one of the studio's own agents.
    test::IncomingItemSpec item;
    item.id = u"a2a_1"_s;
    item.recipient = u"a1"_s;
    // Failed work stays listed and starts no run.
    item.status = u"failed"_s;
    WorkFailure failure;
    failure.message = u"The east region's sheet could not be read."_s;
    failure.occurredAt = Timestamp::fromLocal(2026, 4, 1, 9, 5);
    item.failure = failure;
    item.senderName = u"Writer"_s;
    item.senderAlias = u"@writer"_s;
    item.message = u"Send me the east region's figures for the quarterly summary."_s;
    item.expectedOutputs = {u"east_figures.csv"_s};
    test::putIncomingItem(item);

    // A fortnight of model calls for both agents, as the usage views show them.
    for (int a = 0; a < 2; ++a) {
        QList<test::UsageCall> calls;
        // One call a day for each agent, counted back from now: the first agent's lie 1, 25, up to
        // 313 hours back, the second's one hour further. The value 30000 + 4000 * ((day + a) % 6)
        // runs from 30000 to 50000 and starts again after six days, so neighbouring days differ.
        // The times move with the clock, which keeps the calls recent in every run.
        for (int day = 0; day < 14; ++day) {
            calls.append({test::hoursAgo(24.0 * day + 1 + a),
                          a == 1 ? u"claude-sonnet-4-6"_s : u"gpt-5-nano"_s,
                          a == 1 ? u"anthropic"_s : u"openai"_s, 30000 + 4000 * ((day + a) % 6),
                          2500, 0.04 * (a + 1), 9000, a == 1 ? 1500 : 0, 1800, 4200, 9000});
        }
        test::writeUsageLog(agentsRoot(), u"a%1"_s.arg(a + 1), calls);
    }
}

// Settings: the dialog opened from the window chrome, one section shown, then prepared by then
// (which may be empty).
Screen settingsSection(const char *name, SettingsSection section,
                       std::function<bool(SettingsDialog *)> then = {},
                       std::function<void(QWidget *)> bringIntoSight = {})
{
    return {name,
            [section, then](Studio &studio) -> QWidget * {
                // Started but not awaited: the task ends only when the dialog closes, and the
                // dialog has to stay open for the picture.
                studio.keep(studio.page().chrome().showSettingsForm());
                auto *dialog = qobject_cast<SettingsDialog *>(studio.dialog());
                // The cast gives null both when no dialog came up and when the open dialog is
                // another one. Either way, or without a row for the section, the screen counts as
                // not opened.
                if (!dialog || !dialog->navRow(section)) {
                    return nullptr;
                }
                dialog->navRow(section)->click();
                // A preparation that reports false makes the whole screen fail to open, so the
                // picture is never judged without the state that it is meant to show.
                if (then && !then(dialog)) {
                    return nullptr;
                }
                return dialog;
            },
            [](Studio &studio) {
                // If the dialog is already gone there is nothing to cancel, but the kept task
                // still has to be waited for.
                if (ModalDialog *dialog = ModalDialog::openIn(&studio.root())) {
                    dialog->cancel();
                }
                studio.finishPending();
            },
            // The dialog's own Theme choice, as the user changes it.
            [](QWidget *root, bool light) {
                // The cast holds because open returned this very dialog as root. Segment 0 is the
                // light theme and segment 1 the dark one. The dialog was opened in the other
                // theme, so the click makes a real change, and the test then checks that it
                // reached the notifier.
                auto *dialog = static_cast<SettingsDialog *>(root);
                dialog->themeChoice()->segment(light ? 0 : 1)->click();
            },
            std::move(bringIntoSight)};
}

// Scrolls the scroll area around widget until widget shows whole.
void scrollIntoSight(QWidget *widget)
{
    // Walks up through the parents and stops at the nearest scroll area, which is the one whose
    // scrolling moves the widget. Without one there is nothing to scroll.
    QScrollArea *scroll = nullptr;
    for (QWidget *outer = widget->parentWidget(); outer && !scroll; outer = outer->parentWidget()) {
        scroll = qobject_cast<QScrollArea *>(outer);
    }
    if (!scroll) {
        return;
    }
    // Scrolls again at each poll, because a layout that is still settling can move the widget
    // after the first try. The margin of 120 pixels keeps some of what lies above or below in
    // view. The check asks for the widget's whole rectangle inside the viewport, so for one larger
    // than the viewport the wait only ends with its time.
    waitUntil([&] {
        scroll->ensureWidgetVisible(widget, 0, 120);
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint()), widget->size());
        return widget->isVisible() && scroll->viewport()->rect().contains(shown);
    });
}

// QCoro tasks begin to run when they are called, so the dialog may already be on its way when the
// task arrives here. It is stored first, then the dialog is waited for.
QWidget *withDialog(Studio &studio, QCoro::Task<> task)
{
    studio.keep(std::move(task));
    return studio.dialog();
}

// Cancelling comes first, since the kept coroutine goes on only once the dialog has been answered.
void cancelDialog(Studio &studio)
{
    if (ModalDialog *dialog = ModalDialog::openIn(&studio.root())) {
        dialog->cancel();
    }
    studio.finishPending();
}

// Drops the session that the dialog gives, so that the result is a Task<>, the only kind keep()
// holds. Both arguments have to outlive the dialog, because the coroutine keeps using them while
// it waits; cancelDialog ends it before the next screen.
QCoro::Task<> signInDialog(QWidget *host, AccountAuthService &auth)
{
    const std::optional<AccountSession> session = co_await showAccountSignInDialog(host, auth);
    Q_UNUSED(session);
}

// Gives the call as a plain Task<> that keep() can hold until the page is cancelled.
QCoro::Task<> firstRunPage(WindowChromeController &chrome)
{
    co_await chrome.showFirstTimeSetupFromMenu();
}

using Mode = ChatPageState::RightPaneMode;

// A workspace screen: the tab open for the agent, the right pane in mode.
Screen tab(const char *name, const char *agentId, const char *tabId, Mode mode = Mode::run)
{
    // The lambda copies the pointers and not the text, so the names and ids have to be string
    // literals or otherwise last as long as the table.
    return {name,
            [=](Studio &studio) {
                return studio.showTab(QString::fromUtf8(agentId), QString::fromUtf8(tabId), mode);
            },
            [](Studio &studio) { studio.resetWorkspace(); }};
}

// A page shown in place of the workspace (MCP setup, feedback, usage): opened through the
// page's state, judged over the whole window, left for the workspace.
template <typename Page>
Page *showPage(Studio &studio, void (ChatPageState::*show)(), std::function<bool(Page *)> ready)
{
    (studio.state().*show)();
    Page *page = nullptr;
    waitUntil([&] {
        // Looked up afresh at each poll, since the page's state may swap the primary view some
        // time after the call. While another kind of view is showing, the cast gives null and the
        // wait goes on.
        page = qobject_cast<Page *>(studio.page().primaryView());
        return page && page->isVisible() && ready(page);
    });
    return page;
}

void leavePage(Studio &studio)
{
    studio.resetWorkspace();
    // Deletes right away whatever leaving the page has handed to deleteLater(). A search such as
    // the feedback screen's findChild() could otherwise come upon the page of the case before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget *mcpSetupPage(Studio &studio)
{
    // Ready means that the list of servers has finished loading; before that, an empty list says
    // nothing about the servers that are configured.
    auto *page = showPage<McpSetupPage>(studio, &ChatPageState::showMcpSetup, [](McpSetupPage *p) {
        return !p->controller().isBusy(McpSetupBusy::loadingList);
    });
    return page ? &studio.root() : nullptr;
}

// The MCP setup page with the listed server selected, and without any server.
Screen mcpSetup()
{
    return {"mcp_setup",
            [](Studio &studio) -> QWidget * {
                QWidget *root = mcpSetupPage(studio);
                auto *page = qobject_cast<McpSetupPage *>(studio.page().primaryView());
                // The order of the two checks matters: page may be null when root is, and is used
                // only if root is not.
                if (!root || page->sidebar()->rows().isEmpty()) {
                    return nullptr;
                }
                page->sidebar()->rows().first()->click();
                return root;
            },
            leavePage};
}

Screen mcpSetupEmpty()
{
    // Shared by the two lambdas, which can use a static without capturing it. It holds the servers
    // from the opening of this screen until its closing puts them back.
    static std::vector<McpServerConfig> listed;
    return {"mcp_setup_empty",
            [](Studio &studio) {
                McpService &mcp = McpService::instance();
                listed = QCoro::waitFor(mcp.loadConfigs());
                // Emptied before the page is shown, so that the page's first load already finds no
                // server.
                QCoro::waitFor(mcp.saveConfigs({}));
                return mcpSetupPage(studio);
            },
            [](Studio &studio) {
                // The page is left before the servers are written back, so the list returns only
                // once the empty page is no longer in use. Later screens in the same process then
                // find the server listed again.
                leavePage(studio);
                QCoro::waitFor(McpService::instance().saveConfigs(listed));
            }};
}

// The feedback page with a bug report filled in; at its top, or scrolled to its end.
Screen feedback(const char *name, bool atEnd)
{
    return {name,
            [](Studio &studio) -> QWidget * {
                // The form is filled only once the page has finished loading, so that the texts
                // are set on its final state.
                auto *page = showPage<FeedbackPage>(
                    studio, &ChatPageState::showFeedback,
                    [](FeedbackPage *p) { return !p->controller().state().loading; });
                if (!page) {
                    return nullptr;
                }
                FeedbackPageController &controller = page->controller();
                controller.setText(FeedbackText::title, u"Notes server stays on Starting"_s);
                controller.setText(FeedbackText::bugActual,
                                   u"I clicked Load on the Notes MCP server. The row said "
                                   u"Starting and never changed, also after a minute."_s);
                controller.setText(FeedbackText::bugExpected,
                                   u"The server loads and lists its tools."_s);
                controller.setText(FeedbackText::bugSteps,
                                   u"1. Open MCP Servers\n2. Click Load on Notes\n3. Wait"_s);
                controller.chooseArea(u"MCP Servers"_s);
                controller.chooseSeverity(u"High"_s);
                return &studio.root();
            },
            leavePage,
            {},
            [atEnd](QWidget *root) {
                // The root here is the whole window, so the page has to be looked up under it.
                auto *page = root->findChild<FeedbackPage *>();
                if (page && atEnd) {
                    QScrollBar *scroll = page->formView()->verticalScrollBar();
                    // The maximum is read at this late point because the test calls this hook
                    // after the theme change has settled, when the form has its final height.
                    scroll->setValue(scroll->maximum());
                }
            }};
}

// The agent's usage tab with its latest day opened, and the fleet's usage page.
Screen usageTab()
{
    return {"usage",
            [](Studio &studio) -> QWidget * {
                studio.showTab(u"a1"_s, u"usage"_s);
                UsagePanel *panel = nullptr;
                // The pane gets its content, and the panel its cards, only after the usage log has
                // been read, so both are polled for together.
                waitUntil([&] {
                    panel = qobject_cast<UsagePanel *>(
                        studio.page().workspaceView()->planAndChat()->leftWorkPane()->content());
                    return panel && !panel->dayCards().isEmpty();
                });
                // Checked again because the wait may have run out; first() must not be called on
                // an empty list.
                if (!panel || panel->dayCards().isEmpty()) {
                    return nullptr;
                }
                panel->dayCards().first()->setExpanded(true);
                return &studio.root();
            },
            [](Studio &studio) { studio.resetWorkspace(); }};
}

Screen fleetUsage()
{
    return {
        "fleet_usage",
        [](Studio &studio) -> QWidget * {
            auto *page =
                showPage<FleetUsagePage>(studio, &ChatPageState::showUsage, [](FleetUsagePage *p) {
                    // The two rows are the two agents of the fixture. An agent added there has to
                    // be counted here as well, or this page never becomes ready.
                    return p->agentList()->isVisible() && p->agentList()->model()->rowCount() == 2;
                });
            return page ? &studio.root() : nullptr;
        },
        leavePage};
}

// Every screen of the sweep. A new screen is one more entry: its name and how it opens (and
// closes, for a dialog or page over the window).
// The screens come in three parts, each swept by a process of its own: the workspace's tabs,
// its lists and consoles, and the dialogs and pages over the window.
const std::vector<Screen> &tabScreens()
{
    // Static because every SweepCase points at an entry of the list, and those pointers are used
    // long after this call has returned. The part of a tab id after its prefix names something
    // that the fixture wrote: notes.md, orders.json, the summary page and weekly_report.md.
    static const std::vector<Screen> list = {
        tab("workflow", "a1", "planner"),
        tab("profile", "a1", "instructions"),
        tab("schedule", "a1", "scheduling"),
        tab("memory", "a1", "memory"),
        tab("files", "a1", "file:notes.md"),
        tab("table", "a1", "workspace:data/tables/orders.json"),
        tab("pages", "a1", "page::a1::summary"),
        tab("skill", "a1", "skill:weekly_report.md"),
        tab("execution_history", "a1", "executions"),
        tab("activity", "a1", "activity"),
    };
    return list;
}

const std::vector<Screen> &consoleScreens()
{
    // The run console is shown for the second agent, whose transcript holds the report and the
    // request cards. The planner and codegen consoles open the same tab as the workflow screen and
    // differ from it only in the mode of the right pane.
    static const std::vector<Screen> list = {
        tab("artifacts", "a1", "artifacts"),
        tab("incoming_work", "a1", "incoming_work"),
        tab("run_console", "a2", "planner"),
        tab("planner_console", "a1", "planner", Mode::planner),
        tab("codegen_console", "a1", "planner", Mode::codegen),
        usageTab(),
    };
    return list;
}

const std::vector<Screen> &windowScreens()
{
    static const std::vector<Screen> list = {
        settingsSection("settings_general", SettingsSection::general),
        settingsSection("settings_mcp", SettingsSection::mcp),
        settingsSection("settings_llm", SettingsSection::llm),
        // An enabled model chosen: its details with the two default radio buttons.
        settingsSection(
            "settings_llm_model", SettingsSection::llm,
            [](SettingsDialog *dialog) {
                QAbstractButton *row = nullptr;
                // The rows are found by object name and may be filled in after the section is
                // shown, hence the wait. Without a first row the function reports false and the
                // screen fails to open.
                waitUntil([&] {
                    row = dialog->providerModelSection()->findChild<QAbstractButton *>(
                        u"llm.row.0"_s);
                    return row != nullptr;
                });
                if (row) {
                    row->click();
                }
                return row != nullptr;
            },
            [](QWidget *root) {
                // Runs after the theme change, so the radio button is in sight in the picture that
                // is judged.
                scrollIntoSight(
                    static_cast<SettingsDialog *>(root)->providerModelSection()->runDefaultRadio());
            }),
        settingsSection("settings_auth", SettingsSection::auth),
        settingsSection("settings_about", SettingsSection::about),
        {"new_agent",
         [](Studio &studio) {
             return withDialog(studio, studio.state().showNewAgentTemplateDialog());
         },
         cancelDialog},
        {"sign_in",
         [](Studio &studio) {
             return withDialog(
                 studio, signInDialog(&studio.page(), studio.services().accountAuthService()));
         },
         cancelDialog},
        {"first_run",
         [](Studio &studio) -> QWidget * {
             // This page is searched for by type in the whole window instead of through dialog().
             // The page itself is returned, so only its own controls are judged.
             studio.keep(firstRunPage(studio.page().chrome()));
             FirstTimeSettingsPage *page = nullptr;
             waitUntil([&] {
                 page = studio.root().findChild<FirstTimeSettingsPage *>();
                 return page && page->isVisible();
             });
             return page;
         },
         [](Studio &studio) {
             // The cancel button is what ends the task kept in open; after that finishPending()
             // has something to wait for that can finish.
             if (auto *page = studio.root().findChild<FirstTimeSettingsPage *>()) {
                 page->cancelButton()->click();
             }
             studio.finishPending();
         }},
        mcpSetup(),
        mcpSetupEmpty(),
        feedback("feedback", false),
        feedback("feedback_end", true),
        fleetUsage(),
    };
    return list;
}

struct SweepCase
{
    // Points into one of the static tables, and is never null in a case made by casesOf().
    const Screen *screen;
    // The theme in which the picture is judged. The screen is opened in the opposite one.
    bool light;
    QSize size;
};

// Names a case in gtest's messages.
void PrintTo(const SweepCase &sweep, std::ostream *out)
{
    *out << sweep.screen->name << (sweep.light ? " light " : " dark ") << sweep.size.width() << "x"
         << sweep.size.height();
}

// Stores the addresses of the entries, so it may be given only a list that outlives the tests, as
// the three tables do. A temporary vector would leave every case with a dangling pointer.
std::vector<SweepCase> casesOf(const std::vector<Screen> &screens, bool light, QSize size)
{
    std::vector<SweepCase> cases;
    // Has to be a reference: with a copy, each case would point at a loop variable that is gone
    // after its round.
    for (const Screen &screen : screens) {
        cases.push_back({&screen, light, size});
    }
    return cases;
}

QString sizeName(QSize size)
{
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

// Shares one studio among all cases of a suite, because starting it takes a cloud process, a
// sign-in and a full load. gtest treats each instantiation below as a suite of its own, so an
// unfiltered run starts and stops a studio for each of them, one after the other.
class ScreenSweep : public ::testing::TestWithParam<SweepCase>
{
protected:
    static void SetUpTestSuite()
    {
        s_studio = new Studio;
        // The result is only stored here; each case asserts it, so a failed start shows as a
        // failure of every screen instead of a crash in the first.
        s_started = s_studio->start();
    }

    static void TearDownTestSuite()
    {
        // Runs after a failed start too, which stop() allows for.
        s_studio->stop();
        delete s_studio;
        s_studio = nullptr;
    }

    static inline Studio *s_studio = nullptr;
    static inline bool s_started = false;
};

TEST_P(ScreenSweep, Reads)
{
    ASSERT_TRUE(s_started) << "the studio did not start";
    const SweepCase &sweep = GetParam();
    Studio &studio = *s_studio;
    const AppTheme &theme = sweep.light ? AppThemes::lightTheme() : AppThemes::darkTheme();
    const AppTheme &other = sweep.light ? AppThemes::darkTheme() : AppThemes::lightTheme();

    studio.resize(sweep.size);
    // Set before opening, so the screen is first built in the wrong theme. A control that takes
    // its colours only when it is created keeps them after the switch and is found in the picture.
    studio.setTheme(other);
    QWidget *root = sweep.screen->open(studio);
    ASSERT_NE(root, nullptr) << sweep.screen->name << " did not open";
    // The screen has to be at rest in the first theme, so that the switch below starts from a
    // finished screen.
    ASSERT_TRUE(studio.settle());
    // The theme changes while the screen is open.
    if (sweep.screen->chooseTheme) {
        sweep.screen->chooseTheme(root, sweep.light);
    } else {
        studio.setTheme(theme);
    }
    ASSERT_TRUE(studio.settle());
    // Matters most for screens with a choice of their own: if their control did not reach the
    // notifier, the picture would be judged in the wrong theme.
    ASSERT_EQ(studio.root().themeNotifier().theme(), theme);
    if (sweep.screen->bringIntoSight) {
        sweep.screen->bringIntoSight(root);
        ASSERT_TRUE(studio.settle());
    }
    // For the light theme, 1024 by 700 and the run console this gives
    // sweep_light_1024x700_run_console.
    const QString name =
        u"sweep_%1_%2_%3"_s.arg(sweep.light ? u"light"_s : u"dark"_s, sizeName(sweep.size),
                                QString::fromUtf8(sweep.screen->name));
    // The text that save() returns is added to every failure reported below, which leads from a
    // failed check to its picture.
    SCOPED_TRACE(studio.shot().save(name).toStdString());

    // What the window had to cut short, for whoever reads the log.
    for (const QString &text : test::ReadabilityCheck::elidedUnder(root)) {
        std::printf("cut short: %s\n", qPrintable(text));
    }
    // The check gets the whole window with its whole picture, so that positions match, but is
    // asked only for the problems under root. For a dialog, the window behind it is not judged.
    const test::ReadabilityCheck check(&studio.root(), studio.shot().image());
    const QStringList problems = check.problemsUnder(root);
    // EXPECT and not ASSERT: the test has to go on to close the screen, or the next case would
    // start with it still open.
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problem(s):\n"
                                    << problems.join(u'\n').toStdString();
    if (sweep.screen->close) {
        sweep.screen->close(studio);
    }
}

// gtest accepts only letters, digits and underscores in such a name, so a screen can't be called
// "run-console".
std::string caseName(const ::testing::TestParamInfo<SweepCase> &info)
{
    return info.param.screen->name;
}

// The prefix, the flag and the size say the same thing three times and nothing compares them, so
// they have to be changed together. False stands for dark. The prefix is also what a filter or a
// CTest entry selects by.
INSTANTIATE_TEST_SUITE_P(dark_1024x700_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), false, QSize(1024, 700))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1024x700_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), false, QSize(1024, 700))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1024x700_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), false, QSize(1024, 700))),
                         caseName);
// The same three parts with true, for light: each is opened dark and then switched.
INSTANTIATE_TEST_SUITE_P(light_1024x700_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), true, QSize(1024, 700))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1024x700_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), true, QSize(1024, 700))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1024x700_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), true, QSize(1024, 700))),
                         caseName);
// The size that start() gives to the screenshot helper as well; resize() still sets it for each
// case.
INSTANTIATE_TEST_SUITE_P(dark_1400x900_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), false, QSize(1400, 900))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1400x900_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), false, QSize(1400, 900))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1400x900_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), false, QSize(1400, 900))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1400x900_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), true, QSize(1400, 900))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1400x900_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), true, QSize(1400, 900))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1400x900_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), true, QSize(1400, 900))),
                         caseName);
// The widest and highest of the three sizes, where a layout has room to spare. With two themes,
// three sizes and three parts there are 18 instantiations, and a new part needs six more.
INSTANTIATE_TEST_SUITE_P(dark_1920x1080_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), false, QSize(1920, 1080))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1920x1080_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), false, QSize(1920, 1080))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(dark_1920x1080_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), false, QSize(1920, 1080))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1920x1080_tabs, ScreenSweep,
                         ::testing::ValuesIn(casesOf(tabScreens(), true, QSize(1920, 1080))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1920x1080_consoles, ScreenSweep,
                         ::testing::ValuesIn(casesOf(consoleScreens(), true, QSize(1920, 1080))),
                         caseName);
INSTANTIATE_TEST_SUITE_P(light_1920x1080_windows, ScreenSweep,
                         ::testing::ValuesIn(casesOf(windowScreens(), true, QSize(1920, 1080))),
                         caseName);

} // namespace
} // namespace tovrin::ui
