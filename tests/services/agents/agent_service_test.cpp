/*
 * Tests how agents are stored as folders: what a save writes, what a load reads, repairs and
 * moves, and what may be deleted. Most tests put records and older layouts on disk by hand, run a
 * load or save through one AgentService and then look at the files, the loaded agents and the log.
 * The service keeps state between calls, such as which agents it has loaded or saved and which
 * histories could not be read, so the order of calls within a test matters. Damaged data is
 * expected to be logged and left as it was found, and schedule and alias handling are checked
 * against exact text.
 */
#include "services/agents/agent_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/file_system.h"
#include "services/agents/instructions_content.h"
#include "services/config/app_paths.h"
#include "test_environment.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Contains characters outside ASCII so that a save and load also proves the encoding.
const QString kUnicodeText = u"Hi, ünïcode ✓"_s;

// Compared as exact text, so the two-space indent, the order of the keys and the absence of a
// final newline all count.
const QString kDefaultSchedule =
    u"{\n  \"crontabEnabled\": false,\n  \"crontab\": \"\",\n  \"periodicity\": \"\"\n}"_s;

// The fixed time makes the record the same in each run. The alias is left unset, so saving the
// agent has to generate one.
std::shared_ptr<Agent> makeAgent(const QString &id, const QString &name)
{
    return std::make_shared<Agent>(id, name, Timestamp::fromLocal(2024, 6, 10, 8, 13, 20));
}

Message makeMessage(const QString &text, bool isUser)
{
    Message message;
    message.text = text;
    message.isUser = isUser;
    message.timestamp = Timestamp::fromLocal(2024, 6, 10, 9, 0, 0);
    return message;
}

class AgentServiceTest : public test::TestEnvironment
{
protected:
    void TearDown() override
    {
        // The store goes before the environment it took its paths from is taken down.
        m_store.reset();
        TestEnvironment::TearDown();
    }

    // Made on first use, so a test can change the environment the paths come from first.
    AgentService &store()
    {
        if (!m_store) {
            m_store = std::make_unique<AgentService>(AppPaths::instance());
        }
        return *m_store;
    }

    bool isDir(const QString &relative) const { return FileIo::isDirectory(underAgents(relative)); }
    bool exists(const QString &relative) const { return QFileInfo::exists(underAgents(relative)); }
    Json readJson(const QString &relative) const { return parseJson(readUnderAgents(relative)); }

    // Writes an agent folder as an earlier version left it: only "agent.json".
    void putRecord(const Agent &agent)
    {
        putUnderAgents(agent.id + u"/agent.json"_s, dumpCompact(agent.toJson()));
    }
    void putRecord(const QString &id, const QString &name, const Json &changes = Json::object())
    {
        Json record = makeAgent(id, name)->toJson();
        // Replaces top-level keys of a valid record, so a test can store values an Agent would not
        // write itself, such as null instructions or a count of 2.0.
        record.update(changes);
        putUnderAgents(id + u"/agent.json"_s, dumpCompact(record));
    }

    // Sets every file below the agents root to an old time, so a later write shows.
    void ageAllFiles()
    {
        // Hidden files are included too. Opening with ReadWrite below leaves their content as it
        // is, so only the time changes.
        QDirIterator it(agentsRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(kOldTime, QFileDevice::FileModificationTime));
        }
    }
    // Means something only after ageAllFiles. A file that does not exist has no such time either
    // and so counts as written.
    bool wasWritten(const QString &relative) const
    {
        return QFileInfo(underAgents(relative)).lastModified() != kOldTime;
    }

    // Gives null for an agent that was not loaded, which some tests use as the expected result.
    static std::shared_ptr<Agent> byId(const QList<std::shared_ptr<Agent>> &agents,
                                       const QString &id)
    {
        for (const auto &agent : agents) {
            if (agent->id == id) {
                return agent;
            }
        }
        return nullptr;
    }

    // Whole seconds survive file systems that store times coarsely, so the exact comparison in
    // wasWritten holds.
    const QDateTime kOldTime = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);

private:
    std::unique_ptr<AgentService> m_store;
};

CORO_TEST_F(AgentServiceTest, FirstSaveLeavesTheStandardLayout)
{
    const auto agent = makeAgent(u"1718000000000001"_s, u"Scout"_s);
    agent->instructions = u"Find sources."_s;
    test::LogCapture log;
    co_await store().saveAgent(agent);

    const QString id = agent->id;
    // Saving writes the generated alias back into the agent that was passed in, so the object and
    // its record agree afterwards.
    EXPECT_EQ(agent->alias, u"@scout"_s);
    EXPECT_EQ(readUnderAgents(id + u"/agent.json"_s), dumpCompact(agent->toJson()));
    EXPECT_EQ(readJson(id + u"/agent.json"_s)["alias"], "@scout");
    CO_ASSERT_TRUE(exists(id + u"/output.jsonl"_s));
    // The history file is created even without messages, so an absent file and an empty
    // conversation differ on disk.
    EXPECT_EQ(QFileInfo(underAgents(id + u"/output.jsonl"_s)).size(), 0);
    EXPECT_EQ(readUnderAgents(id + u"/instructions/agent_profile.md"_s), u"Find sources."_s);
    EXPECT_EQ(readUnderAgents(id + u"/instructions/schedule.json"_s), kDefaultSchedule);
    for (const QString &folder :
         {u"skills"_s, u"files"_s, u"logs"_s, u"activity"_s, u"tovrinai/incoming/items"_s}) {
        EXPECT_TRUE(isDir(id + u'/' + folder)) << folder.toStdString();
    }
    EXPECT_TRUE(
        log.contains(u"Saved agent "_s + id + u" to "_s + underAgents(id + u"/agent.json"_s)));
}

CORO_TEST_F(AgentServiceTest, SavedAgentsLoadBackWithTheirMessages)
{
    const auto agent = makeAgent(u"1718000000000002"_s, u"Writer"_s);
    agent->alias = u"@writer"_s;
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * 1"_s;
    // One message from each side, the second with non-ASCII text, so the order, the sender flag
    // and the encoding are all compared after loading.
    agent->messages.append(makeMessage(u"Hello"_s, true));
    agent->messages.append(makeMessage(kUnicodeText, false));
    const QList<std::shared_ptr<Agent>> saved{agent};
    co_await store().saveAgents(saved);

    // Each message is one compact JSON line, and the last line ends with a newline as well, so
    // another line could be appended directly.
    const QString output = readUnderAgents(agent->id + u"/output.jsonl"_s);
    EXPECT_EQ(output, dumpCompact(agent->messages[0].toJson()) + u'\n'
                          + dumpCompact(agent->messages[1].toJson()) + u'\n');
    // isScheduled and cronSchedule are stored as "crontabEnabled" and "crontab". The periodicity
    // is an empty string when nothing has set it.
    EXPECT_EQ(readJson(agent->id + u"/instructions/schedule.json"_s),
              (Json{{"crontabEnabled", true}, {"crontab", "0 9 * * 1"}, {"periodicity", ""}}));

    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    EXPECT_EQ(agents[0]->toJson(), agent->toJson());
    EXPECT_EQ(agents[0]->messages, agent->messages);
    const QSet<QString> ids = co_await store().listPersistedAgentIds();
    EXPECT_EQ(ids, QSet<QString>{agent->id});
}

CORO_TEST_F(AgentServiceTest, MissingAgentsRootIsEmptyUntilASaveCreatesIt)
{
    const QString missing = tempRoot() + u"/no-agents-yet"_s;
    setEnv("TOVRINAI_AGENTS_ROOT", missing);

    const auto agents = co_await store().loadAgents();
    EXPECT_TRUE(agents.isEmpty());
    const QSet<QString> ids = co_await store().listPersistedAgentIds();
    EXPECT_TRUE(ids.isEmpty());
    // Checked after both reads and before the save: neither loading nor listing may create the
    // root, but the save below must.
    EXPECT_FALSE(QFileInfo::exists(missing));

    co_await store().saveAgent(makeAgent(u"1"_s, u"First"_s));
    EXPECT_TRUE(QFileInfo::exists(missing + u"/1/agent.json"_s));
}

CORO_TEST_F(AgentServiceTest, ListsOnlyFoldersHoldingARecord)
{
    putRecord(u"100"_s, u"A"_s);
    // The folder name is trimmed to give the id, so " 200 " is reported as "200". "notes" has no
    // record and "loose.txt" is no folder, so both stay out.
    putUnderAgents(u" 200 /agent.json"_s, u"{}"_s); // listed even though it does not load
    putUnderAgents(u"notes/readme.md"_s, u"mine"_s);
    putUnderAgents(u"loose.txt"_s, u"file"_s);
    const QSet<QString> ids = co_await store().listPersistedAgentIds();
    EXPECT_EQ(ids, (QSet<QString>{u"100"_s, u"200"_s}));
}

// Loading answers its checks from one listing of each agent folder; links are still followed
// and an entry in the way is still refused, as asking the file system each time did.
CORO_TEST_F(AgentServiceTest, LinksAreFollowedAndEntriesInTheWayRefusedAtLoad)
{
    const QString elsewhere = homePath() + u"/elsewhere"_s;
    CO_ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A linked agent folder, and an agent whose record, history and "skills" folder are links.
    putRecord(u"1"_s, u"Linked folder"_s);
    // The real folder is moved away and a link put in its place, so the agent can be reached only
    // through the link.
    CO_ASSERT_TRUE(QDir().rename(underAgents(u"1"_s), elsewhere + u"/agent-1"_s));
    CO_ASSERT_TRUE(QFile::link(elsewhere + u"/agent-1"_s, underAgents(u"1"_s)));

    putRecord(u"2"_s, u"Linked files"_s);
    CO_ASSERT_TRUE(QDir().rename(underAgents(u"2/agent.json"_s), elsewhere + u"/record.json"_s));
    CO_ASSERT_TRUE(QFile::link(elsewhere + u"/record.json"_s, underAgents(u"2/agent.json"_s)));
    FileIo::writeBytesAtomic(elsewhere + u"/history.jsonl"_s,
                             dumpCompactUtf8(makeMessage(u"hello"_s, true).toJson()) + "\n");
    CO_ASSERT_TRUE(QFile::link(elsewhere + u"/history.jsonl"_s, underAgents(u"2/output.jsonl"_s)));
    CO_ASSERT_TRUE(QDir().mkpath(elsewhere + u"/skills"_s));
    CO_ASSERT_TRUE(QFile::link(elsewhere + u"/skills"_s, underAgents(u"2/skills"_s)));

    // A file where a standard folder belongs.
    putRecord(u"3"_s, u"Blocked"_s);
    putUnderAgents(u"3/logs"_s, u"not a folder"_s);

    test::LogCapture log;
    const auto agents = co_await store().loadAgents();
    CO_ASSERT_TRUE(byId(agents, u"1"_s));
    // The standard folders must also be made behind the link, not just be skipped because the
    // agent folder is one.
    EXPECT_TRUE(isDir(u"1/instructions"_s));
    const auto linked = byId(agents, u"2"_s);
    CO_ASSERT_TRUE(linked);
    CO_ASSERT_EQ(linked->messages.size(), 1);
    EXPECT_EQ(linked->messages[0].text, u"hello"_s);
    // Setting up the standard layout must accept the link as the "skills" folder and not replace
    // it with a new one.
    EXPECT_TRUE(QFileInfo(underAgents(u"2/skills"_s)).isSymLink());
    // One blocked folder costs only the agent it belongs to: the two others load, and the file in
    // the way keeps its content.
    EXPECT_FALSE(byId(agents, u"3"_s));
    EXPECT_TRUE(log.anyContains(u"A file is in the way"_s));
    EXPECT_EQ(readUnderAgents(u"3/logs"_s), u"not a folder"_s);
}

CORO_TEST_F(AgentServiceTest, OutputLinesThatAreNoMessagesArePassedOver)
{
    putRecord(u"7"_s, u"Reader"_s);
    const QByteArray valid = dumpCompactUtf8(makeMessage(u"kept"_s, true).toJson());
    // Bad bytes spoil only their own line.
    const QByteArray badUtf8 =
        "{\"text\":\"\xff\",\"isUser\":true,\"timestamp\":\"2024-06-10T09:00:00.000\"}";
    // Eight lines: empty, blank, a number, broken JSON, a message without its sender flag, bad
    // UTF-8, the valid one and a list. Placing the valid line after the bad ones shows that
    // reading goes on past them.
    putUnderAgents(u"7/output.jsonl"_s, "\n   \n42\n{not json\n{\"text\":\"no flag\"}\n" + badUtf8
                                            + "\n" + valid + "\n[1]\n");
    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    CO_ASSERT_EQ(agents[0]->messages.size(), 1);
    EXPECT_EQ(agents[0]->messages[0].text, u"kept"_s);
}

CORO_TEST_F(AgentServiceTest, UnreadableOutputGivesNoMessagesAndTheAgentStillLoads)
{
    putRecord(u"8"_s, u"Reader"_s);
    // A folder by the name of the history file exists but cannot be read as a file, which
    // separates this case from a history that is simply absent.
    FileIo::ensureDirectory(underAgents(u"8/output.jsonl"_s));
    test::LogCapture log;
    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    EXPECT_TRUE(agents[0]->messages.isEmpty());
    EXPECT_EQ(log.startingWith(u"Error loading output from "_s + underAgents(u"8/output.jsonl"_s)
                               + u": "_s)
                  .size(),
              1);
}

CORO_TEST_F(AgentServiceTest, AHistoryThatCouldNotBeReadIsNeverWrittenOver)
{
    // A folder in place of the history file makes it unreadable even for root.
    putRecord(u"8"_s, u"Reader"_s);
    putUnderAgents(u"8/output.jsonl/old-history"_s, u"kept"_s);
    test::LogCapture log;
    const auto loaded = co_await store().loadAgents();
    CO_ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(log.startingWith(u"Error loading output from "_s).size(), 1);
    loaded[0]->messages.append(makeMessage(u"new"_s, true));
    // The store remembers from the load that this history could not be read. It writes the
    // messages to "output.pending.jsonl" and leaves "output.jsonl" alone; otherwise the unread
    // history would be lost.
    co_await store().saveAgent(loaded[0]);

    EXPECT_EQ(readUnderAgents(u"8/output.jsonl/old-history"_s), u"kept"_s);
    EXPECT_EQ(readUnderAgents(u"8/output.pending.jsonl"_s),
              dumpCompact(loaded[0]->messages[0].toJson()) + u'\n');

    // Once the history reads again, the kept messages join it.
    QDir(underAgents(u"8/output.jsonl"_s)).removeRecursively();
    const QString old = dumpCompact(makeMessage(u"old"_s, false).toJson()) + u'\n';
    putUnderAgents(u"8/output.jsonl"_s, old);
    const auto reloaded = co_await store().loadAgents();
    CO_ASSERT_EQ(reloaded.size(), 1);
    // The history comes first and the pending messages follow, so the conversation keeps its
    // order.
    CO_ASSERT_EQ(reloaded[0]->messages.size(), 2);
    EXPECT_EQ(reloaded[0]->messages[0].text, u"old"_s);
    EXPECT_EQ(reloaded[0]->messages[1].text, u"new"_s);
    // The pending file has to go once its lines are in the history, or the next load would add
    // them a second time.
    EXPECT_FALSE(exists(u"8/output.pending.jsonl"_s));
    EXPECT_EQ(readUnderAgents(u"8/output.jsonl"_s),
              old + dumpCompact(loaded[0]->messages[0].toJson()) + u'\n');
}

// A root this large is loaded by several threads; what the load gives must not change with it.
CORO_TEST_F(AgentServiceTest, ALargeRootLoadsAsOneFolderAfterAnother)
{
    // The ids run from "a0" to "a139", and each history holds the number of its own agent, so
    // mixed-up results can be recognised.
    for (int i = 0; i < 140; ++i) {
        const auto agent = makeAgent(u"a%1"_s.arg(i), u"Agent %1"_s.arg(i));
        putRecord(*agent);
        putUnderAgents(agent->id + u"/output.jsonl"_s,
                       dumpCompact(makeMessage(u"hello %1"_s.arg(i), true).toJson()) + u'\n');
    }
    // A folder whose record names another folder's agent, a damaged record, an unreadable
    // history and a plain file among the folders.
    putUnderAgents(u"copy-of-a7/agent.json"_s, readUnderAgents(u"a7/agent.json"_s));
    putUnderAgents(u"copy-of-a7/output.jsonl"_s, readUnderAgents(u"a7/output.jsonl"_s));
    // The closing brace is left out, so the record cannot be parsed and "a9" must be absent from
    // the result.
    putUnderAgents(u"a9/agent.json"_s, u"{\"id\": \"a9\""_s);
    // The file has to be removed first, because a folder cannot be created where a file of that
    // name stands.
    FileIo::removeFile(underAgents(u"a8/output.jsonl"_s));
    FileIo::ensureDirectory(underAgents(u"a8/output.jsonl"_s));
    putUnderAgents(u"notes.txt"_s, u"not an agent"_s);
    test::LogCapture log;
    const auto agents = co_await store().loadAgents();

    QStringList expected;
    // The expected order is that of the directory listing itself, whichever thread finishes first.
    // "copy-of-a7" contributes the id in its record, so "a7" is expected twice, once at the place
    // of each folder.
    for (const platform::DirectoryEntry &entry :
         platform::FileSystem::listDirectory(agentsRoot())) {
        if (entry.name == u"copy-of-a7"_s) {
            expected.append(u"a7"_s);
        } else if (entry.name != u"a9"_s && entry.name != u"notes.txt"_s) {
            expected.append(entry.name);
        }
    }
    QStringList ids;
    for (const auto &agent : agents) {
        ids.append(agent->id);
    }
    EXPECT_EQ(ids, expected);
    for (const auto &agent : agents) {
        if (agent->id == u"a8"_s) {
            EXPECT_TRUE(agent->messages.isEmpty());
        } else {
            EXPECT_EQ(agent->messages.size(), 1) << agent->id.toStdString();
            if (!agent->messages.isEmpty()) {
                // mid(1) drops the "a": agent "a130" must carry "hello 130". An agent given
                // another folder's history would fail here.
                EXPECT_EQ(agent->messages[0].text, u"hello "_s + agent->id.mid(1));
            }
        }
    }
    EXPECT_EQ(log.startingWith(u"Error loading agent from "_s + underAgents(u"a9/agent.json"_s)
                               + u": FormatException: "_s)
                  .size(),
              1);
    // Exactly one line, for "a8". With several threads at work this also shows that the error is
    // not reported twice.
    EXPECT_EQ(log.startingWith(u"Error loading output from "_s).size(), 1);
    // Samples late folders to show that the standard layout and the schedule file are also made
    // for agents far down the list.
    EXPECT_TRUE(isDir(u"a130/tovrinai/incoming/items"_s));
    EXPECT_EQ(readUnderAgents(u"a139/instructions/schedule.json"_s), kDefaultSchedule);

    // The unreadable history is remembered: a save goes beside it.
    const auto reader = byId(agents, u"a8"_s);
    reader->messages.append(makeMessage(u"new"_s, true));
    co_await store().saveAgent(reader);
    EXPECT_TRUE(isDir(u"a8/output.jsonl"_s));
    EXPECT_TRUE(exists(u"a8/output.pending.jsonl"_s));
}

CORO_TEST_F(AgentServiceTest, DamagedRecordsAreLoggedAndLeftOut)
{
    putRecord(u"1"_s, u"Good"_s);
    // Three kinds of damage: a truncated object, valid JSON that is no object, and, for agent 4,
    // an object with 2.0 where a whole number belongs. All of them must be reported as a
    // FormatException under their own path.
    putUnderAgents(u"2/agent.json"_s, u"{\"id\": \"2\", \"name\": \"Broken\""_s);
    putUnderAgents(u"3/agent.json"_s, u"[1, 2]"_s);
    putRecord(u"4"_s, u"Mistyped"_s, Json{{"unreadCount", 2.0}});
    test::LogCapture log;
    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    EXPECT_EQ(agents[0]->id, u"1"_s);
    for (const QString &id : {u"2"_s, u"3"_s, u"4"_s}) {
        EXPECT_EQ(log.startingWith(u"Error loading agent from "_s
                                   + underAgents(id + u"/agent.json"_s) + u": FormatException: "_s)
                      .size(),
                  1)
            << id.toStdString();
    }
}

CORO_TEST_F(AgentServiceTest, AnIdThatIsNoFolderNameNeverLeadsOutOfTheAgentsRoot)
{
    putRecord(u"5"_s, u"Escaper"_s);
    Json record = readJson(u"5/agent.json"_s);
    // The folder is still "5", only the id inside points elsewhere. Saves go to a folder named by
    // the id, so accepting this record would let a later save write outside the root.
    record["id"] = "../escaped";
    putUnderAgents(u"5/agent.json"_s, dumpCompact(record));
    test::LogCapture log;
    const auto agents = co_await store().loadAgents();
    EXPECT_TRUE(agents.isEmpty());
    EXPECT_EQ(log.startingWith(u"Error loading agent from "_s).size(), 1);

    // The same id is refused when it comes from memory. saveAgent logs the refusal and returns
    // normally, so a caller learns of it only from the log.
    co_await store().saveAgent(makeAgent(u"../escaped"_s, u"Escaper"_s));
    EXPECT_EQ(log.startingWith(u"Error saving agent ../escaped: "_s).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(tempRoot() + u"/escaped"_s));
}

CORO_TEST_F(AgentServiceTest, LoadingRemovesTheGeneratedPreface)
{
    const QString preface = InstructionsContent::generatedPreface();
    // The record and the profile differ on purpose: "old" must give way to what is left of the
    // profile. Agent 1 has the guide with blank lines around it, which leaves an empty text.
    putRecord(u"1"_s, u"Guide only"_s, Json{{"instructions", "old"}});
    putUnderAgents(u"1/instructions/agent_profile.md"_s,
                   u"\n"_s + InstructionsContent::generatedGuide() + u"\n\n"_s);
    putRecord(u"2"_s, u"Preface and text"_s, Json{{"instructions", "Do the work."}});
    // The line break after the preface goes with it, leaving just "Do the work.".
    putUnderAgents(u"2/instructions/agent_profile.md"_s, preface + u"\nDo the work."_s);
    // Without a preface nothing is trimmed, so the outer spaces and the final newline must
    // survive.
    putRecord(u"3"_s, u"Plain"_s, Json{{"instructions", "  Spaced text \n"}});
    putUnderAgents(u"3/instructions/agent_profile.md"_s, u"  Spaced text \n"_s);
    putRecord(u"4"_s, u"No profile"_s, Json{{"instructions", nullptr}});
    // The first load does the rewriting. Only then are the file times set back, so any write by
    // the second load shows up in wasWritten.
    co_await store().loadAgents();
    ageAllFiles();

    const auto agents = co_await store().loadAgents();
    EXPECT_EQ(byId(agents, u"1"_s)->instructions, u""_s);
    EXPECT_EQ(readUnderAgents(u"1/instructions/agent_profile.md"_s), u""_s);
    EXPECT_EQ(readJson(u"1/agent.json"_s)["instructions"], "");
    EXPECT_EQ(byId(agents, u"2"_s)->instructions, u"Do the work."_s);
    EXPECT_EQ(readUnderAgents(u"2/instructions/agent_profile.md"_s), u"Do the work."_s);
    EXPECT_EQ(byId(agents, u"3"_s)->instructions, u"  Spaced text \n"_s);
    EXPECT_EQ(readUnderAgents(u"3/instructions/agent_profile.md"_s), u"  Spaced text \n"_s);
    // A record without instructions seeds the profile with the record's default.
    EXPECT_EQ(readUnderAgents(u"4/instructions/agent_profile.md"_s), u"No instructions set"_s);
    EXPECT_EQ(readJson(u"4/agent.json"_s)["instructions"], "No instructions set");

    // Once clean, loading again writes nothing at all.
    QDirIterator it(agentsRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(wasWritten(QDir(agentsRoot()).relativeFilePath(path))) << path.toStdString();
    }
}

CORO_TEST_F(AgentServiceTest, OlderProfileLayoutsMoveIntoTheInstructionsFolder)
{
    putRecord(u"1"_s, u"Markdown"_s);
    // Each agent has another older layout: "instructions.md" alone, the same beside a current
    // profile, "instructions.txt", and a profile and schedule at the top of the folder.
    putUnderAgents(u"1/instructions.md"_s, u"From md"_s);
    putRecord(u"2"_s, u"Both"_s);
    putUnderAgents(u"2/instructions.md"_s, u"Older"_s);
    putUnderAgents(u"2/instructions/agent_profile.md"_s, u"Current"_s);
    putRecord(u"3"_s, u"Text"_s);
    putUnderAgents(u"3/instructions.txt"_s, u"From txt"_s);
    putRecord(u"4"_s, u"Top level"_s);
    putUnderAgents(u"4/agent_profile.md"_s, u"From the top"_s);
    putUnderAgents(u"4/schedule.json"_s,
                   u"{\"crontabEnabled\": true, \"crontab\": \"* * * * *\"}"_s);

    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 4);
    EXPECT_EQ(byId(agents, u"1"_s)->instructions, u"From md"_s);
    // The older file is moved and not copied, so it can no longer compete with the profile.
    EXPECT_FALSE(exists(u"1/instructions.md"_s));
    EXPECT_EQ(readUnderAgents(u"1/instructions/agent_profile.md"_s), u"From md"_s);
    EXPECT_EQ(byId(agents, u"2"_s)->instructions, u"Current"_s);
    // The current profile wins, and the older file stays because its name in the new place is
    // taken. Its text is not thrown away.
    EXPECT_EQ(readUnderAgents(u"2/instructions.md"_s), u"Older"_s);
    EXPECT_EQ(readUnderAgents(u"3/instructions/agent_profile.md"_s), u"From txt"_s);
    EXPECT_EQ(byId(agents, u"4"_s)->instructions, u"From the top"_s);
    EXPECT_FALSE(exists(u"4/agent_profile.md"_s));
    EXPECT_FALSE(exists(u"4/schedule.json"_s));
    // The moved schedule is also read in the same load, so its values reach the agent at once.
    EXPECT_TRUE(byId(agents, u"4"_s)->isScheduled);
    EXPECT_EQ(byId(agents, u"4"_s)->cronSchedule, u"* * * * *"_s);
}

CORO_TEST_F(AgentServiceTest, OlderScheduleConfigSeedsTheScheduleFile)
{
    putRecord(u"1"_s, u"Legacy"_s);
    // "enabled" and "cron" become "crontabEnabled" and "crontab", the periodicity starts empty,
    // and the unknown key "other" is dropped.
    putUnderAgents(u"1/schedule.config"_s,
                   u"{\"enabled\": true, \"cron\": \"0 8 * * *\", \"other\": 1}"_s);
    putRecord(u"2"_s, u"Broken legacy"_s);
    putUnderAgents(u"2/schedule.config"_s, u"{oops"_s);
    test::LogCapture log;

    const auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    EXPECT_EQ(agents[0]->cronSchedule, u"0 8 * * *"_s);
    EXPECT_EQ(readJson(u"1/instructions/schedule.json"_s),
              (Json{{"crontabEnabled", true}, {"crontab", "0 8 * * *"}, {"periodicity", ""}}));
    // This older file is only a source for the new one and stays in place, unlike the older
    // profiles that are moved.
    EXPECT_TRUE(exists(u"1/schedule.config"_s));

    // The malformed file fails that agent at every load, and nothing is made from it.
    co_await store().loadAgents();
    const QString failure =
        u"Error loading agent from "_s + underAgents(u"2/agent.json"_s) + u": "_s;
    // Two loads give two lines. The failure is not remembered, so the agent comes back as soon as
    // the file is repaired.
    EXPECT_EQ(log.startingWith(failure).size(), 2);
    EXPECT_FALSE(exists(u"2/instructions/schedule.json"_s));
}

CORO_TEST_F(AgentServiceTest, OlderIncomingFolderMovesUnderTovrinai)
{
    putRecord(u"1"_s, u"Moved whole"_s);
    // Agent 1 has no new folder yet, so the older one can move as a whole. Agents 2 and 3 already
    // have one and need a merge entry by entry.
    putUnderAgents(u"1/incoming/items/a2a_1/payload.json"_s, u"{}"_s);
    putRecord(u"2"_s, u"Merged"_s);
    putUnderAgents(u"2/incoming/index.json"_s, u"old index"_s);
    putUnderAgents(u"2/incoming/items/a2a_2/payload.json"_s, u"{}"_s);
    putUnderAgents(u"2/tovrinai/incoming/index.json"_s, u"current index"_s);
    putRecord(u"3"_s, u"Merged fully"_s);
    putUnderAgents(u"3/incoming/extra.json"_s, u"{}"_s);
    FileIo::ensureDirectory(underAgents(u"3/tovrinai/incoming"_s));

    co_await store().loadAgents();
    EXPECT_FALSE(exists(u"1/incoming"_s));
    EXPECT_EQ(readUnderAgents(u"1/tovrinai/incoming/items/a2a_1/payload.json"_s), u"{}"_s);
    // Taken names stay behind, so the older folder does too.
    EXPECT_EQ(readUnderAgents(u"2/tovrinai/incoming/index.json"_s), u"current index"_s);
    EXPECT_EQ(readUnderAgents(u"2/incoming/index.json"_s), u"old index"_s);
    // "items" was free in the new folder and moved, although "index.json" beside it could not. A
    // taken name does not stop the rest of the merge.
    EXPECT_FALSE(exists(u"2/incoming/items"_s));
    EXPECT_TRUE(exists(u"2/tovrinai/incoming/items/a2a_2/payload.json"_s));
    // Everything in agent 3's older folder could move, so the emptied folder is removed.
    EXPECT_FALSE(exists(u"3/incoming"_s));
    EXPECT_TRUE(exists(u"3/tovrinai/incoming/extra.json"_s));
    EXPECT_TRUE(isDir(u"3/tovrinai/incoming/items"_s));
}

CORO_TEST_F(AgentServiceTest, ScheduleFileTakesPrecedenceAtLoad)
{
    // The record is scheduled at "0 0 * * *", so a result with that value shows that the schedule
    // file was not used.
    const Json scheduled{{"isScheduled", true}, {"cronSchedule", "0 0 * * *"}};
    struct Case
    {
        const char *name;
        QString file;
        bool isScheduled;
        std::optional<QString> cron;
        // None: the file is left exactly as it was.
        std::optional<Json> rewritten;
    };
    // With older keys the agent gets the trimmed cron text while the file keeps its spaces.
    // Mistyped values count as false and empty and still override the record, so that agent ends
    // up unscheduled. A blank, list or malformed file leaves the record's schedule in force, and
    // of these only the blank one is rewritten.
    const QList<Case> cases = {
        {"older keys", u"{\"enabled\": true, \"cron\": \" 5 4 * * * \"}"_s, true, u"5 4 * * *"_s,
         Json{{"crontabEnabled", true}, {"crontab", " 5 4 * * * "}, {"periodicity", ""}}},
        {"mistyped values",
         u"{\"crontabEnabled\": \"yes\", \"crontab\": 5, \"periodicity\": \"daily\", \"x\": 1}"_s,
         false, std::nullopt,
         Json{{"crontabEnabled", false}, {"crontab", ""}, {"periodicity", "daily"}}},
        {"blank", u"  \n"_s, true, u"0 0 * * *"_s, Json::parse(kDefaultSchedule.toStdString())},
        {"list", u"[true, \"* * * * *\"]"_s, true, u"0 0 * * *"_s, std::nullopt},
        {"malformed", u"{\"crontab\": "_s, true, u"0 0 * * *"_s, std::nullopt},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const QString id = QString::number(i + 1);
        putRecord(id, u"Agent"_s, scheduled);
        putUnderAgents(id + u"/instructions/schedule.json"_s, cases[i].file);
    }
    test::LogCapture log;
    const auto agents = co_await store().loadAgents();
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString id = QString::number(i + 1);
        const auto agent = byId(agents, id);
        // Even the malformed file must not cost the agent, whereas a malformed "schedule.config"
        // does keep its agent from loading.
        CO_ASSERT_TRUE(agent != nullptr);
        EXPECT_EQ(agent->isScheduled, cases[i].isScheduled);
        EXPECT_EQ(agent->cronSchedule, cases[i].cron);
        const QString path = id + u"/instructions/schedule.json"_s;
        if (cases[i].rewritten) {
            EXPECT_EQ(readUnderAgents(path), dumpPretty(*cases[i].rewritten));
        } else {
            EXPECT_EQ(readUnderAgents(path), cases[i].file);
        }
    }
    // The malformed case is the fifth, so its id is "5".
    EXPECT_EQ(log.startingWith(u"Error loading schedule config from "_s
                               + underAgents(u"5/instructions/schedule.json"_s)
                               + u": FormatException: "_s)
                  .size(),
              1);
}

CORO_TEST_F(AgentServiceTest, SavingKeepsThePeriodicityOfTheScheduleFile)
{
    const auto agent = makeAgent(u"9"_s, u"Daily"_s);
    // The file is there before the agent is first saved, with a periodicity that the test does not
    // set on the agent.
    putUnderAgents(
        u"9/instructions/schedule.json"_s,
        u"{\"crontabEnabled\": false, \"crontab\": \"\", \"periodicity\": \"every weekday at 9\"}"_s);
    agent->isScheduled = true;
    agent->cronSchedule = u"0 9 * * 1-5"_s;
    // The save has to read the existing file and carry its periodicity over, replacing just the
    // two values taken from the agent. Writing the file from the agent alone would lose the text.
    co_await store().saveAgent(agent);
    EXPECT_EQ(readUnderAgents(u"9/instructions/schedule.json"_s),
              dumpPretty(Json{{"crontabEnabled", true},
                              {"crontab", "0 9 * * 1-5"},
                              {"periodicity", "every weekday at 9"}}));
}

CORO_TEST_F(AgentServiceTest, ReadScheduleConfigWritesBackTheNormalForm)
{
    // A list is replaced by the default here, whereas loading agents leaves such a file untouched.
    // A call of this method can therefore change the file.
    putUnderAgents(u"1/instructions/schedule.json"_s, u"[1]"_s);
    const QString fromList = co_await store().readScheduleConfig(u"1"_s);
    EXPECT_EQ(fromList, kDefaultSchedule);
    EXPECT_EQ(readUnderAgents(u"1/instructions/schedule.json"_s), kDefaultSchedule);

    // The missing switch becomes false, "cron" is taken over as "crontab" and "extra" is dropped.
    // The text returned and the text written back are the same.
    putUnderAgents(u"2/instructions/schedule.json"_s,
                   u"{\"periodicity\": \"hourly\", \"cron\": \"0 * * * *\", \"extra\": true}"_s);
    const QString normal = co_await store().readScheduleConfig(u"2"_s);
    EXPECT_EQ(normal,
              dumpPretty(Json{
                  {"crontabEnabled", false}, {"crontab", "0 * * * *"}, {"periodicity", "hourly"}}));
    EXPECT_EQ(readUnderAgents(u"2/instructions/schedule.json"_s), normal);

    // An agent without a folder gets one with the default file.
    const QString created = co_await store().readScheduleConfig(u"3"_s);
    EXPECT_EQ(created, kDefaultSchedule);
    EXPECT_EQ(readUnderAgents(u"3/instructions/schedule.json"_s), kDefaultSchedule);

    putUnderAgents(u"4/instructions/schedule.json"_s, u"{broken"_s);
    // Text that is no JSON throws to the caller and the file is left as it was, so it can still be
    // mended by hand.
    const std::optional<FormatException> error =
        co_await test::throwsA<FormatException>(store().readScheduleConfig(u"4"_s));
    EXPECT_TRUE(error);
    EXPECT_EQ(readUnderAgents(u"4/instructions/schedule.json"_s), u"{broken"_s);
}

CORO_TEST_F(AgentServiceTest, SaveScheduleConfigContentRefusesAnythingButAnObject)
{
    const QString path = u"1/instructions/schedule.json"_s;
    for (const QString &text : {u"[\"0 9 * * *\"]"_s, u"\"text\""_s, u"{not json"_s}) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<FormatException> error = co_await test::throwsA<FormatException>(
            store().saveScheduleConfigContent(u"1"_s, text));
        EXPECT_TRUE(error);
        // The text is checked before anything is created, so a refused save does not even leave an
        // agent folder.
        EXPECT_FALSE(exists(u"1"_s));
    }

    // Older and current keys may be mixed in one object: "enabled" is accepted next to "crontab".
    co_await store().saveScheduleConfigContent(
        u"1"_s, u"{\"enabled\": true, \"crontab\": \"0 9 * * *\", \"periodicity\": \"at nine\"}"_s);
    EXPECT_EQ(readUnderAgents(path),
              dumpPretty(Json{
                  {"crontabEnabled", true}, {"crontab", "0 9 * * *"}, {"periodicity", "at nine"}}));
    const std::optional<FormatException> error =
        co_await test::throwsA<FormatException>(store().saveScheduleConfigContent(u"1"_s, u"[]"_s));
    EXPECT_TRUE(error);
    // The refused list must not have touched the file written just before.
    EXPECT_EQ(readJson(path)["periodicity"], "at nine");

    // Blank text is no error but a reset: it writes the default and so also clears the periodicity
    // "at nine".
    co_await store().saveScheduleConfigContent(u"1"_s, u"   "_s);
    EXPECT_EQ(readUnderAgents(path), kDefaultSchedule);
}

CORO_TEST_F(AgentServiceTest, GeneratedAliasesFollowTheNameAndStayUnique)
{
    // Much longer than a base may be: it is cut to 58 letters. With the "@" that is 59 characters,
    // which leaves 5 for a number within the 64 that the alias rule allows.
    const QString seventy = QString(70, u'Q');
    // The base's 58th character is the "-" between the two words.
    const QString cutAtHyphen = QString(57, u'b') + u" tail"_s;
    struct Case
    {
        QString name;
        QString alias;
    };
    // The cases build on each other, since each saved agent takes its alias: the second and third
    // names give the same base and get "-2" and "-3". Runs of other characters become one hyphen,
    // and hyphens at the ends are dropped. A leading digit or a single letter gets "agent-" in
    // front, and a name with nothing usable becomes "@agent". Accented letters are treated as
    // separators and not converted, hence "n-code".
    const QList<Case> cases = {
        {u"Market Research Bot"_s, u"@market-research-bot"_s},
        {u"Market Research Bot"_s, u"@market-research-bot-2"_s},
        {u"Market  research -- bot!"_s, u"@market-research-bot-3"_s},
        {u"42 Reports"_s, u"@agent-42-reports"_s},
        {u"?!* ..."_s, u"@agent"_s},
        {u"\u016An\u012Bcode"_s, u"@n-code"_s},
        {seventy, u'@' + QString(58, u'q')},
        {cutAtHyphen, u'@' + QString(57, u'b')},
        {u"X"_s, u"@agent-x"_s},
        {u"Writer"_s, u"@writer-2"_s},
    };
    // Stored with spaces and a capital, this must still count as "@writer" being taken, so the
    // last case gets "@writer-2".
    putRecord(u"held"_s, u"Someone"_s, Json{{"alias", "  @Writer "}});
    // A record that cannot be read must not stop the search for aliases in use.
    putUnderAgents(u"broken/agent.json"_s, u"{\"alias\": "_s);
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        const auto agent = makeAgent(QString::number(i + 1), cases[i].name);
        co_await store().saveAgent(agent);
        EXPECT_EQ(agent->alias, cases[i].alias);
        EXPECT_EQ(readJson(agent->id + u"/agent.json"_s)["alias"], cases[i].alias.toStdString());
    }

    // An agent's own record does not take its alias away from it.
    const auto writer = makeAgent(u"held"_s, u"Writer"_s);
    // A blank alias counts as unset, so a new one is generated. The only record holding "@writer"
    // is this agent's own, which must not force a number onto it.
    writer->alias = u" "_s;
    co_await store().saveAgentMetadata(writer);
    EXPECT_EQ(writer->alias, u"@writer"_s);
}

CORO_TEST_F(AgentServiceTest, SavingAListGivesNamesakesDistinctAliases)
{
    const auto first = makeAgent(u"1"_s, u"Twin"_s);
    const auto second = makeAgent(u"2"_s, u"Twin"_s);
    const auto third = makeAgent(u"3"_s, u"Twin"_s);
    // This alias is already set further down the list than the first agent. It has to be known
    // before the third gets one, so "Twin" goes from "@twin" past "@twin-2" to "@twin-3".
    second->alias = u"@twin-2"_s;
    const QList<std::shared_ptr<Agent>> agents{first, second, third};
    co_await store().saveAgents(agents);
    EXPECT_EQ(first->alias, u"@twin"_s);
    EXPECT_EQ(third->alias, u"@twin-3"_s);
}

CORO_TEST_F(AgentServiceTest, SavingAListDeletesOnlyAgentsThatLeftIt)
{
    putRecord(u"1"_s, u"Stays"_s);
    putRecord(u"2"_s, u"Leaves"_s);
    putUnderAgents(u"2/files/report.md"_s, u"data"_s);
    // The damaged agent is not in the loaded list, and so looks just like an agent that was
    // dropped from it. The save below must be able to tell the two apart.
    putUnderAgents(u"3/agent.json"_s, u"{damaged"_s);
    putUnderAgents(u"notes/mine.md"_s, u"user's own folder"_s);
    for (const QString &shared : {u"kb"_s, u"mcpdata"_s, u"intake"_s}) {
        putUnderAgents(shared + u"/events.jsonl"_s, u"{}"_s);
    }

    auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 2);
    // Saving the loaded list keeps every folder, the damaged agent's among them.
    co_await store().saveAgents(agents);
    for (const QString &folder :
         {u"1"_s, u"2"_s, u"3"_s, u"notes"_s, u"kb"_s, u"mcpdata"_s, u"intake"_s}) {
        EXPECT_TRUE(isDir(folder)) << folder.toStdString();
    }
    EXPECT_EQ(readUnderAgents(u"3/agent.json"_s), u"{damaged"_s);

    // A new agent saved on its own, then dropped with agent 2.
    const auto added = makeAgent(u"4"_s, u"Brief"_s);
    // Saving an agent on its own makes it known to the store, so leaving it out of a later list
    // counts as removing it.
    co_await store().saveAgent(added);
    test::LogCapture log;
    agents.removeIf([](const auto &agent) { return agent->id == u"2"_s; });
    // Agent 2 is known from the load and agent 4 from its save, and neither is in the list now, so
    // both folders go.
    co_await store().saveAgents(agents);
    EXPECT_FALSE(exists(u"2"_s));
    EXPECT_FALSE(exists(u"4"_s));
    EXPECT_TRUE(log.contains(u"Deleted agent directory: "_s + underAgents(u"2"_s)));
    EXPECT_TRUE(log.contains(u"Deleted agent directory: "_s + underAgents(u"4"_s)));
    // None of these folders was loaded or saved as an agent by this store, apart from "1", which
    // is still in the list.
    for (const QString &folder : {u"1"_s, u"3"_s, u"notes"_s, u"kb"_s, u"mcpdata"_s, u"intake"_s}) {
        EXPECT_TRUE(isDir(folder)) << folder.toStdString();
    }

    // A store that never loaded the agents deletes none of them.
    AgentService fresh(AppPaths::instance());
    // An empty list does not mean that everything should go: deletion covers only agents this
    // particular store has come to know.
    co_await fresh.saveAgents(QList<std::shared_ptr<Agent>>());
    EXPECT_TRUE(isDir(u"1"_s));
}

CORO_TEST_F(AgentServiceTest, AFolderNamedOtherThanItsAgentGoesOnlyWithTheAgent)
{
    // A renamed folder: its record names agent 5, which is saved to the folder "5".
    putUnderAgents(u"renamed/agent.json"_s, dumpCompact(makeAgent(u"5"_s, u"Moved"_s)->toJson()));
    putUnderAgents(u"renamed/files/notes.md"_s, u"only copy"_s);

    auto agents = co_await store().loadAgents();
    CO_ASSERT_EQ(agents.size(), 1);
    // The save creates "5" from the id, but the agent's other files are still in "renamed".
    // Deleting that folder because no id matches its name would lose them.
    co_await store().saveAgents(agents);
    EXPECT_TRUE(exists(u"5/agent.json"_s));
    EXPECT_EQ(readUnderAgents(u"renamed/files/notes.md"_s), u"only copy"_s);

    // The store remembers which folder the agent was loaded from, so removing the agent takes both
    // that folder and the one named by its id.
    co_await store().saveAgents(QList<std::shared_ptr<Agent>>());
    EXPECT_FALSE(exists(u"renamed"_s));
    EXPECT_FALSE(exists(u"5"_s));
}

CORO_TEST_F(AgentServiceTest, AFailedSaveOfTheListStopsAtThatAgent)
{
    // A plain file in the place of the agent folder makes this one save fail while the root itself
    // stays writable.
    putUnderAgents(u"2"_s, u"a file where the folder belongs"_s);
    const auto first = makeAgent(u"1"_s, u"First"_s);
    const auto blocked = makeAgent(u"2"_s, u"Blocked"_s);
    const auto last = makeAgent(u"3"_s, u"Last"_s);
    test::LogCapture log;
    const QList<std::shared_ptr<Agent>> agents{first, blocked, last};
    co_await store().saveAgents(agents);
    EXPECT_TRUE(exists(u"1/agent.json"_s));
    // Agents are saved in list order. The first is written, the second fails, and the third is not
    // reached; the error is logged and does not come back as an exception.
    EXPECT_FALSE(exists(u"3"_s));
    EXPECT_EQ(log.startingWith(u"Error saving agents: FileSystemException: "_s).size(), 1);

    // Each way of saving logs the same obstacle under its own prefix, and none of them throws to
    // the caller.
    co_await store().saveAgent(blocked);
    EXPECT_EQ(log.startingWith(u"Error saving agent 2: FileSystemException: "_s).size(), 1);
    co_await store().saveAgentMetadata(blocked);
    EXPECT_EQ(log.startingWith(u"Error saving agent metadata 2: FileSystemException: "_s).size(),
              1);
}

CORO_TEST_F(AgentServiceTest, SaveAgentMetadataWritesOnlyTheRecord)
{
    const auto agent = makeAgent(u"1"_s, u"Meta"_s);
    // The generated preface is removed from the agent that was passed in as well as from what is
    // written, so the record matches the object afterwards.
    agent->instructions = InstructionsContent::generatedPreface() + u"Keep it short."_s;
    agent->messages = {makeMessage(u"not saved here"_s, true)};
    co_await store().saveAgentMetadata(agent);
    EXPECT_EQ(agent->instructions, u"Keep it short."_s);
    EXPECT_EQ(agent->alias, u"@meta"_s);
    EXPECT_EQ(readUnderAgents(u"1/agent.json"_s), dumpCompact(agent->toJson()));
    // A metadata save makes no history, profile, schedule or standard folders, so the message
    // above reaches no file.
    EXPECT_EQ(FileIo::listEntries(underAgents(u"1"_s)), QStringList{u"agent.json"_s});
}

} // namespace
