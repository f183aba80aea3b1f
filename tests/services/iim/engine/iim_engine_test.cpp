/*
 * Runs the IIM engine through its service, from init over observe and qa to the read calls, with a
 * scripted model in place of a real one. A test queues the model's replies in the order they will
 * be needed, makes the call, and then checks the recorded prompt, the returned result and what a
 * separate store reads from disk. The state carries a version that starts at one and rises with
 * observations; the evidence is kept apart from it and outlives a reset. An instance has to be
 * initialised before the other calls work on it. The validator and the id generator are also
 * tested alone.
 */
#include "services/iim/engine/iim_engine.h"

#include "../scripted_iim_llm_adapter.h"
#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/iim/engine/iim_reasoner.h"
#include "services/iim/engine/iim_validator.h"
#include "services/iim/services/iim_service.h"
#include "services/iim/storage/iim_state_store.h"
#include "test_environment.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::iim;

namespace {

// This and the two prompt headers below are compared word for word with what the engine sends, so
// a change of wording there has to be made here as well.
const QString kSystemText =
    u"You are the IIM reasoner. Treat LLM reasoning as proposals, distinguish stated facts from "
    u"inferences, preserve uncertainty, and return only valid JSON."_s;
// Ends right where the JSON begins: contextOf cuts the prompt at the length of this header and
// parses the rest.
const QString kObservePrompt =
    u"Interpret this IIM observation and propose durable updates.\nReturn JSON with keys "
    u"knowledge_items, information_needs, warnings.\nEach knowledge item requires path, value, "
    u"status, and optional confidence.\nContext:\n"_s;
const QString kQaPrompt =
    u"Answer this IIM question from current state only. Do not propose or apply state changes.\n"
    u"Return JSON with keys answer, evidence_refs, uncertainty, related_information_need_ids.\n"
    u"Context:\n"_s;

// Lists the keys in the order in which the object yields them, so a comparison also checks the
// order of the sections in a prompt.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        keys.append(QString::fromStdString(entry.key()));
    }
    return keys;
}

// Knowledge is a sequence of path and item pairs, and its order is kept here, so that a test can
// tell an update in place from one added at the end.
QStringList pathsOf(const IimState &state)
{
    QStringList paths;
    for (const auto &[path, item] : state.knowledge) {
        paths.append(path);
    }
    return paths;
}

// Needs are compared by their text, since their ids are generated and differ from run to run.
QStringList unknownsOf(const std::vector<IimInformationNeed> &needs)
{
    QStringList unknowns;
    for (const IimInformationNeed &need : needs) {
        unknowns.append(need.unknown);
    }
    return unknowns;
}

class IimEngineTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // The lambda copies the shared pointer, so every adapter the service asks for works on the
        // one script that the test fills and reads.
        m_service =
            std::make_unique<IimService>(AppPaths::instance(), [script = script](const QString &) {
                return std::make_unique<test::ScriptedIimLlmAdapter>(script);
            });
    }

    void TearDown() override
    {
        // The service goes first, while the environment it was built on still exists.
        m_service.reset();
        TestEnvironment::TearDown();
    }

    IimService &service() { return *m_service; }
    // Opens the files of agent "a1" anew on each call, so the tests see what was really written
    // and not what the service holds in memory.
    FileBackedIimStateStore store() const { return FileBackedIimStateStore(underAgents(u"a1"_s)); }
    // A missing instance gives a default IimState instead of a failure, so a test that relies on a
    // saved state should also check its version or contents.
    IimState stored(const QString &instance = u"default"_s) const
    {
        return store().load(instance).value_or(IimState{});
    }
    QString evidencePath(const QString &instance = u"default"_s) const
    {
        return store().evidencePath(instance);
    }
    // The context JSON that a prompt carries after its header.
    static Json contextOf(const QString &prompt, const QString &header)
    {
        EXPECT_TRUE(prompt.startsWith(header)) << prompt.toStdString();
        return parseJson(prompt.mid(header.size()));
    }

    // Initialises "default" for the focus with the given needs reply.
    QCoro::Task<> initDefault(QString needsReply = u"{}"_s)
    {
        // Queued before the call because init asks the model once for the first needs. The default
        // "{}" holds none.
        script->replies.push_back(needsReply);
        IimInitRequest request;
        request.focus = u"Plan a trip"_s;
        co_await service().init(u"a1"_s, std::move(request));
    }

    // Queues the reply and observes without naming an instance, which means "default"; the
    // instance has to be initialised first.
    QCoro::Task<IimObserveResult> observe(QString observation, QString reply)
    {
        script->replies.push_back(reply);
        IimObserveRequest request;
        request.observation = observation;
        IimObserveResult result = co_await service().observe(u"a1"_s, std::move(request));
        co_return result;
    }

    // Created together with the fixture object, before SetUp runs, so the lambda there copies a
    // pointer that is already set.
    std::shared_ptr<test::IimScript> script = std::make_shared<test::IimScript>();

private:
    std::unique_ptr<IimService> m_service;
};

CORO_TEST_F(IimEngineTest, InitAsksForTheFirstNeedsAndSavesVersionOne)
{
    // The JSON is found between the surrounding sentences. Of its four needs two remain, Budget
    // and Dates: the blank one and the bare string "dates" are dropped.
    script->replies.push_back(
        uR"(Sure! {"information_needs": [{"unknown": "Budget", "why_it_matters": " money ",
        "priority": "HIGH"}, {"unknown": "  "}, "dates", {"unknown": "Dates", "priority": " low "}]}
        Hope that helps.)"_s);
    IimInitRequest request;
    request.instanceId = u" trip "_s;
    request.focus = u"  Plan a trip "_s;
    // This choice does not hold: both the prompt and the saved state name the generic model.
    request.worldModelId = u"travel"_s;
    const IimInitResult result = co_await service().init(u"a1"_s, request);

    CO_ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].agentId, u"a1"_s);
    EXPECT_EQ(script->calls[0].systemText, kSystemText);
    EXPECT_EQ(script->calls[0].prompt,
              u"Create initial information needs for an IIM instance.\nFocus: Plan a trip\nWorld "
              u"model: generic\nReturn JSON with key information_needs, each item containing "
              u"unknown, why_it_matters, and priority."_s);

    EXPECT_EQ(result.instanceId, u"trip"_s);
    EXPECT_EQ(result.focus, u"Plan a trip"_s);
    EXPECT_FALSE(result.alreadyInitialized);
    EXPECT_EQ(result.stateSummary, u"IIM \"trip\" focused on \"Plan a trip\" has 0 knowledge "
                                   u"item(s) and 2 open information need(s)."_s);
    CO_ASSERT_EQ(result.informationNeeds.size(), 2u);
    const IimInformationNeed &budget = result.informationNeeds[0];
    EXPECT_TRUE(budget.id.startsWith(u"need_"_s));
    // This text keeps its spaces, unlike the focus and the instance id, which are trimmed.
    EXPECT_EQ(budget.whyItMatters, u" money "_s);
    // Priorities are trimmed but not changed in letter case: "HIGH" is not recognised and falls
    // back to medium, while " low " becomes low.
    EXPECT_EQ(budget.priority, u"medium"_s);
    // The first needs come from the focus and not from an observation, so there is no evidence to
    // name as their cause.
    EXPECT_EQ(budget.causedBy, std::nullopt);
    EXPECT_EQ(result.informationNeeds[1].priority, u"low"_s);

    const IimState state = stored(u"trip"_s);
    EXPECT_EQ(state.version, 1);
    EXPECT_EQ(state.worldModelId, u"generic"_s);
    EXPECT_EQ(state.createdAt, state.updatedAt);
    EXPECT_EQ(unknownsOf(state.informationNeeds), QStringList({u"Budget"_s, u"Dates"_s}));
    // Without bootstrap observations init records no evidence, and the evidence file is not even
    // created.
    EXPECT_FALSE(FileIo::exists(evidencePath(u"trip"_s)));
}

CORO_TEST_F(IimEngineTest, InitOfAnExistingInstanceChangesNothingUnlessReset)
{
    co_await initDefault();
    // Gives the instance knowledge, evidence and version 2, so that a reset by mistake would show.
    co_await observe(u"We fly to Lyon."_s, uR"({"knowledge_items": [{"path": "city"}]})"_s);
    CO_ASSERT_EQ(script->calls.size(), 2u);

    IimInitRequest again;
    again.focus = u"Something else"_s;
    again.bootstrapObservations = {u"ignored"_s};
    const IimInitResult kept = co_await service().init(u"a1"_s, again);
    // The second init returned without asking the model, which is why no reply was queued for it;
    // its focus and bootstrap observation are ignored too.
    EXPECT_EQ(script->calls.size(), 2u);
    EXPECT_TRUE(kept.alreadyInitialized);
    EXPECT_EQ(kept.focus, u"Plan a trip"_s);
    EXPECT_EQ(stored().version, 2);

    // A reset needs two replies, one for the first needs and one for "Four people."; the blank
    // second observation is skipped. That brings the calls from 2 to 4.
    script->replies.push_back(uR"({"information_needs": [{"unknown": "Who comes"}]})"_s);
    script->replies.push_back(uR"({"knowledge_items": [{"path": "team", "value": 4}]})"_s);
    IimInitRequest reset;
    reset.focus = u"Plan a retreat"_s;
    reset.bootstrapObservations = {u" Four people. "_s, u"   "_s};
    reset.forceReset = true;
    const IimInitResult fresh = co_await service().init(u"a1"_s, reset);
    EXPECT_EQ(script->calls.size(), 4u);
    EXPECT_FALSE(fresh.alreadyInitialized);
    EXPECT_EQ(fresh.stateSummary, u"IIM \"default\" focused on \"Plan a retreat\" has 1 knowledge "
                                  u"item(s) and 1 open information need(s)."_s);

    const IimState state = stored();
    // The count starts over: 1 for the new state and 2 after the one bootstrap observation.
    EXPECT_EQ(state.version, 2);
    EXPECT_EQ(pathsOf(state), QStringList{u"team"_s});
    // The evidence is appended to and not cleared, so the observation from before the reset is
    // still the first item, although the knowledge drawn from it is gone.
    const std::vector<IimEvidenceItem> evidence = store().loadEvidence(u"default"_s, std::nullopt);
    CO_ASSERT_EQ(evidence.size(), 2u);
    EXPECT_EQ(evidence[0].content, u"We fly to Lyon."_s);
    EXPECT_EQ(evidence[1].content, u"Four people."_s);
    EXPECT_EQ(evidence[1].source, u"bootstrap"_s);
}

CORO_TEST_F(IimEngineTest, BlankRequiredTextsAndMissingInstancesFailBeforeAnythingIsWritten)
{
    IimInitRequest init;
    init.focus = u"  "_s;
    EXPECT_EQ(co_await test::errorTextOf(service().init(u"a1"_s, init)),
              u"Invalid argument(s): iim_init requires \"focus\"."_s);
    IimObserveRequest observe;
    observe.observation = u"\n"_s;
    EXPECT_EQ(co_await test::errorTextOf(service().observe(u"a1"_s, observe)),
              u"Invalid argument(s): iim_observe requires \"observation\"."_s);
    IimQaRequest qa;
    EXPECT_EQ(co_await test::errorTextOf(service().qa(u"a1"_s, qa)),
              u"Invalid argument(s): iim_qa requires \"question\"."_s);

    const QString missing =
        u"Bad state: IIM instance \"ghost\" does not exist. Call iim_init first."_s;
    // The space is trimmed before the lookup and the message, so this call gives the same text as
    // the other three.
    observe.instanceId = u" ghost"_s;
    observe.observation = u"x"_s;
    EXPECT_EQ(co_await test::errorTextOf(service().observe(u"a1"_s, observe)), missing);
    qa.instanceId = u"ghost"_s;
    qa.question = u"why?"_s;
    EXPECT_EQ(co_await test::errorTextOf(service().qa(u"a1"_s, qa)), missing);
    IimStateReadRequest read;
    read.instanceId = u"ghost"_s;
    EXPECT_EQ(co_await test::errorTextOf(service().getState(u"a1"_s, read)), missing);
    IimInformationNeedsRequest needs;
    needs.instanceId = u"ghost"_s;
    EXPECT_EQ(co_await test::errorTextOf(service().getInformationNeeds(u"a1"_s, needs)), missing);

    // The checks come before the model is asked and before the first write, so not even the iim
    // folder exists.
    EXPECT_TRUE(script->calls.empty());
    EXPECT_FALSE(FileIo::exists(underAgents(u"a1/iim"_s)));
}

CORO_TEST_F(IimEngineTest, ObserveProposesValidatesAndMergesANewVersion)
{
    co_await initDefault(uR"({"information_needs": [{"unknown": "Budget"}]})"_s);
    // Two of the four knowledge entries survive: the blank path and the bare string are dropped
    // without being reported as rejected. The id and the evidence_refs that the reply brings along
    // are not taken over.
    script->replies.push_back(uR"(Here you go:
        {"knowledge_items": [
            {"path": " trip.city ", "value": "Lyon", "status": "Stated", "confidence": "0.9"},
            {"path": "trip.days", "value": [3, 4], "status": " inferred ", "id": "mine",
             "evidence_refs": ["other"]},
            {"path": "  ", "value": 1}, "loose"],
         "information_needs": [{"unknown": "  budget ", "priority": "urgent"},
            {"unknown": "Hotel", "why_it_matters": " sleep ", "priority": "high"},
            {"unknown": ""}],
         "warnings": ["ignored"]}
        Done.)"_s);
    IimObserveRequest request;
    // The text and the source are stored trimmed, and the blank actor below is stored as unset.
    request.observation = u"  We fly to Lyon for 3 or 4 days. "_s;
    request.source = u" chat "_s;
    request.actor = u"  "_s;
    const IimObserveResult first = co_await service().observe(u"a1"_s, request);

    const std::vector<IimEvidenceItem> evidence = store().loadEvidence(u"default"_s, std::nullopt);
    CO_ASSERT_EQ(evidence.size(), 1u);
    const IimEvidenceItem &item = evidence[0];
    EXPECT_TRUE(item.id.startsWith(u"ev_"_s));
    EXPECT_EQ(item.content, u"We fly to Lyon for 3 or 4 days."_s);
    EXPECT_EQ(item.source, u"chat"_s);
    EXPECT_EQ(item.actor, std::nullopt);

    // The first call was made by init, so the observation's prompt is the second.
    CO_ASSERT_EQ(script->calls.size(), 2u);
    EXPECT_EQ(script->calls[1].systemText, kSystemText);
    const Json context = contextOf(script->calls[1].prompt, kObservePrompt);
    EXPECT_EQ(keysOf(context), QStringList({u"focus"_s, u"world_model"_s, u"current_knowledge"_s,
                                            u"current_information_needs"_s, u"new_evidence"_s,
                                            u"recent_evidence"_s}));
    EXPECT_EQ(context["world_model"]["name"], "Generic Incremental Understanding");
    EXPECT_EQ(context["world_model"]["extraction_guidance"].size(), 3u);
    // The new item appears both here and in the recent evidence, so it already counts as recorded
    // when the prompt is put together.
    EXPECT_EQ(context["new_evidence"], item.toJson());
    EXPECT_EQ(context["recent_evidence"], Json::array({item.toJson()}));
    EXPECT_EQ(context["current_information_needs"].size(), 1u);
    // The prompt embeds the context two-space indented.
    EXPECT_EQ(script->calls[1].prompt.mid(kObservePrompt.size()), iimJsonEncode(context));

    CO_ASSERT_EQ(first.acceptedUpdates.size(), 2u);
    // The status "Stated" is accepted in lower case. The update leaves out the confidence, which
    // is found in the saved state instead. The JSON text is put together from pieces because the
    // evidence id is generated.
    EXPECT_EQ(first.acceptedUpdates[0].toJson(),
              Json::parse(R"({"path": "trip.city", "value": "Lyon", "status": "stated",
                              "evidence_refs": [")"
                          + item.id.toStdString() + R"("]})"));
    EXPECT_EQ(first.acceptedUpdates[1].status, u"inferred"_s);
    // The reply named "other"; the engine puts in the id of the current evidence, which is what
    // the validator demands.
    EXPECT_EQ(first.acceptedUpdates[1].evidenceRefs, QStringList{item.id});
    EXPECT_TRUE(first.rejectedUpdates.empty());
    // "  budget " matches the existing Budget despite its spaces and letter case, so it adds no
    // second need, and the one with an empty text is dropped.
    EXPECT_EQ(unknownsOf(first.informationNeeds), QStringList({u"Budget"_s, u"Hotel"_s}));
    const IimInformationNeed &hotel = first.informationNeeds[1];
    EXPECT_EQ(hotel.priority, u"high"_s);
    EXPECT_EQ(hotel.whyItMatters, u" sleep "_s);
    EXPECT_EQ(hotel.causedBy, item.id);
    EXPECT_EQ(hotel.evidenceRefs, QStringList{item.id});

    IimState state = stored();
    EXPECT_EQ(state.version, 2);
    EXPECT_EQ(pathsOf(state), QStringList({u"trip.city"_s, u"trip.days"_s}));
    // The reply gave the confidence as the string "0.9", and it is stored as a number.
    EXPECT_EQ(state.knowledge[0].second.confidence, 0.9);
    // The id "mine" from the reply is replaced by a generated one.
    EXPECT_TRUE(state.knowledge[1].second.id.startsWith(u"ki_"_s));
    EXPECT_EQ(state.knowledge[1].second.value, Json::array({3, 4}));

    // A known path is replaced where it stands; a status outside the list falls back.
    const IimObserveResult second = co_await observe(
        u"Actually Paris."_s,
        uR"({"knowledge_items": [{"path": "trip.budget"}, {"path": "trip.city", "value": "Paris",
            "status": "guess"}]})"_s);
    state = stored();
    EXPECT_EQ(state.version, 3);
    // The reply names trip.budget first, yet the new path goes to the end, and trip.city stays at
    // the front with its new value.
    EXPECT_EQ(pathsOf(state), QStringList({u"trip.city"_s, u"trip.days"_s, u"trip.budget"_s}));
    EXPECT_EQ(state.knowledge[0].second.value, Json("Paris"));
    // "guess" is not a known status and becomes stated.
    EXPECT_EQ(state.knowledge[0].second.status, u"stated"_s);
    // An item without a value is still accepted and holds null.
    EXPECT_EQ(state.knowledge[2].second.value, Json(nullptr));
    EXPECT_EQ(second.stateSummary, state.summary());
    const Json secondContext = contextOf(script->calls[2].prompt, kObservePrompt);
    EXPECT_EQ(secondContext["recent_evidence"].size(), 2u);
    // The prompt is built from the state before the merge, so it still says Lyon while the saved
    // state already says Paris.
    EXPECT_EQ(secondContext["current_knowledge"]["trip.city"]["value"], "Lyon");

    // A reply without JSON proposes nothing, and the version still rises.
    const IimObserveResult nothing = co_await observe(u"Noise."_s, u"I cannot help."_s);
    EXPECT_TRUE(nothing.acceptedUpdates.empty());
    EXPECT_EQ(stored().version, 4);
    EXPECT_EQ(pathsOf(stored()).size(), 3);
}

CORO_TEST_F(IimEngineTest, TheRecentEvidenceOfAContextIsTheLastTwentyLines)
{
    co_await initDefault();
    // The lines go straight into the store, which takes no model replies. With the observation
    // below there are 26 lines, and the last twenty are numbers 7 to 26: the first is ev_old_7 and
    // the last is the new observation.
    for (int line = 1; line <= 25; ++line) {
        IimEvidenceItem item;
        item.id = u"ev_old_"_s + QString::number(line);
        store().appendEvidence(u"default"_s, item);
    }
    co_await observe(u"Latest."_s, u"{}"_s);
    const Json context = contextOf(script->calls.back().prompt, kObservePrompt);
    CO_ASSERT_EQ(context["recent_evidence"].size(), 20u);
    EXPECT_EQ(context["recent_evidence"][0]["id"], "ev_old_7");
    EXPECT_EQ(context["recent_evidence"][19]["content"], "Latest.");
}

CORO_TEST_F(IimEngineTest, QaAnswersFromTheStateAndRefusesAChangeMeanwhile)
{
    co_await initDefault(
        uR"({"information_needs": [{"unknown": "Budget"}, {"unknown": "Dates"}]})"_s);
    // The ids are generated, so they are read back from the state to be put into a reply below.
    const std::vector<IimInformationNeed> needs = stored().informationNeeds;

    // A reply without JSON becomes the answer as a whole, with its spaces, and the other fields
    // stay empty.
    script->replies.push_back(u"  It is Lyon, I think.  "_s);
    IimQaRequest question;
    question.question = u"  Where? "_s;
    const IimQaResult plain = co_await service().qa(u"a1"_s, question);
    EXPECT_EQ(plain.toJson(), Json::parse(R"({"answer": "  It is Lyon, I think.  ",
        "evidence_refs": [], "uncertainty": null, "related_information_needs": []})"));
    const Json context = contextOf(script->calls.back().prompt, kQaPrompt);
    EXPECT_EQ(keysOf(context),
              QStringList({u"question"_s, u"focus"_s, u"world_model"_s, u"current_knowledge"_s,
                           u"current_information_needs"_s, u"recent_evidence"_s}));
    EXPECT_EQ(context["question"], "Where?");

    // The numbers 42 and 7 are turned into text. The needs are named in reverse order and with the
    // unknown id need_x, which is dropped.
    script->replies.push_back(u"{\"answer\": 42, \"evidence_refs\": [\"ev_1\", 7], "
                              u"\"uncertainty\": \"dates unknown\", "
                              u"\"related_information_need_ids\": [\""_s
                              + needs[1].id + u"\", \"need_x\", \""_s + needs[0].id + u"\"]}"_s);
    const IimQaResult structured = co_await service().qa(u"a1"_s, question);
    EXPECT_EQ(structured.answer, u"42"_s);
    EXPECT_EQ(structured.evidenceRefs, QStringList({u"ev_1"_s, u"7"_s}));
    EXPECT_EQ(structured.uncertainty, u"dates unknown"_s);
    // Related needs come in the state's order.
    EXPECT_EQ(unknownsOf(structured.relatedInformationNeeds),
              QStringList({u"Budget"_s, u"Dates"_s}));
    // Two questions were answered by now, and the version is still the one from init.
    EXPECT_EQ(stored().version, 1);

    script->replies.push_back(uR"({"answer": "Lyon"})"_s);
    // Plays another writer that saves a new version while the model is answering. The call then
    // fails instead of returning an answer that was drawn from an older state.
    script->whileAnswering = [this] {
        IimState changed = stored();
        changed.version += 1;
        store().save(changed);
    };
    EXPECT_EQ(co_await test::errorTextOf(service().qa(u"a1"_s, question)),
              u"Bad state: iim_qa must not mutate IIM state."_s);
}

CORO_TEST_F(IimEngineTest, StateViewAndNeedFilters)
{
    co_await initDefault(uR"({"information_needs": [{"unknown": "Budget", "priority": "high"},
        {"unknown": "Dates", "priority": "low"}, {"unknown": "Hotel", "priority": "high"}]})"_s);
    IimState state = stored();
    // Position 2 is Hotel. The status is changed through the store, which leaves the version at 1,
    // so that the filters below have one need that is not open.
    state.informationNeeds[2].status = u"answered"_s;
    store().save(state);

    IimStateReadRequest read;
    IimStateView view = co_await service().getState(u"a1"_s, read);
    EXPECT_EQ(keysOf(view.kbState),
              QStringList({u"focus"_s, u"world_model_id"_s, u"version"_s, u"knowledge"_s}));
    // An instance without evidence gives a count of 0 and null as the latest item, not an error.
    EXPECT_EQ(view.evidenceSummary, Json::parse(R"({"count": 0, "latest": null})"));
    EXPECT_EQ(view.stateSummary, state.summary());
    // The view lists the needs whatever their status, so the answered Hotel is included.
    EXPECT_EQ(view.informationNeeds.size(), 3u);

    // The two empty replies change no knowledge but raise the version from 1 to 3 and leave two
    // evidence items.
    co_await observe(u"One."_s, u"{}"_s);
    co_await observe(u"Two."_s, u"{}"_s);
    struct Case
    {
        QString view;
        bool full;
    };
    // The view name is trimmed but compared with its letter case: " full " adds the whole state,
    // while "Full" and "all" quietly give the short view.
    for (const Case &c : {Case{u" full "_s, true}, Case{u"Full"_s, false}, Case{u"all"_s, false}}) {
        SCOPED_TRACE(c.view.toStdString());
        read.view = c.view;
        view = co_await service().getState(u"a1"_s, read);
        EXPECT_EQ(view.kbState.contains("state"), c.full);
        EXPECT_EQ(view.kbState["version"], 3);
        EXPECT_EQ(view.evidenceSummary["count"], 2);
        EXPECT_EQ(view.evidenceSummary["latest"]["content"], "Two.");
    }
    read.view = u"full"_s;
    view = co_await service().getState(u"a1"_s, read);
    EXPECT_EQ(view.kbState["state"], stored().toJson());

    struct Filter
    {
        std::optional<QString> priority;
        std::optional<QString> status;
        QStringList unknowns;
    };
    // An unset or blank filter lets everything through, and two filters must both match: high and
    // open leaves Budget, because Hotel is answered. Values are trimmed but keep their letter
    // case, so "High" finds nothing.
    for (const Filter &f :
         {Filter{std::nullopt, std::nullopt, {u"Budget"_s, u"Dates"_s, u"Hotel"_s}},
          Filter{u" high "_s, std::nullopt, {u"Budget"_s, u"Hotel"_s}},
          Filter{u"High"_s, std::nullopt, {}}, Filter{u"high"_s, u"open"_s, {u"Budget"_s}},
          Filter{u"  "_s, u"answered"_s, {u"Hotel"_s}}}) {
        SCOPED_TRACE(f.priority.value_or(u"-"_s).toStdString());
        IimInformationNeedsRequest request{std::nullopt, f.priority, f.status};
        const IimInformationNeedsResult result =
            co_await service().getInformationNeeds(u"a1"_s, request);
        EXPECT_EQ(unknownsOf(result.informationNeeds), f.unknowns);
    }
}

// Calls the validator directly, because the engine puts the current evidence id into the items
// itself, and a proposal without it would not come about through the service.
TEST(IimValidatorTest, RefusesWhatAnotherReasonerCouldPropose)
{
    IimEvidenceItem current;
    current.id = u"ev_now"_s;
    IimKnowledgeItem good;
    good.path = u"a"_s;
    // Older references are allowed as long as the current evidence is among them.
    good.evidenceRefs = {u"ev_old"_s, u"ev_now"_s};
    IimKnowledgeItem blankPath = good;
    blankPath.path = u" "_s;
    IimKnowledgeItem unreferenced = good;
    unreferenced.evidenceRefs = {u"ev_old"_s};
    IimInformationNeed need;
    need.unknown = u"x"_s;
    IimInformationNeed blankNeed;
    blankNeed.unknown = u"\t"_s;

    // The good entries stand between and after the bad ones, so a refusal must not end the check
    // of the rest.
    const IimValidationResult result = IimValidator().validateObservationProposal(
        current, IimUpdateProposal{{blankPath, good, unreferenced}, {blankNeed, need}});
    ASSERT_EQ(result.acceptedKnowledgeItems.size(), 1u);
    EXPECT_EQ(result.acceptedKnowledgeItems[0].toJson(), good.toJson());
    ASSERT_EQ(result.acceptedInformationNeeds.size(), 1u);
    // Refused knowledge comes first and refused needs after it, each in the order of the proposal:
    // the blank path, the missing reference, then the blank need.
    ASSERT_EQ(result.rejectedUpdates.size(), 3u);
    // A refusal carries the whole refused item, so the caller can see what was turned down.
    EXPECT_EQ(result.rejectedUpdates[0].toJson(),
              Json::parse(R"({"reason": "Knowledge item path is required.", "proposed_update": )"
                          + blankPath.toJson().dump() + "}"));
    EXPECT_EQ(result.rejectedUpdates[1].reason,
              u"Knowledge item must reference the current evidence item."_s);
    EXPECT_EQ(result.rejectedUpdates[2].reason, u"Information need unknown text is required."_s);
    EXPECT_EQ(result.rejectedUpdates[2].proposedUpdate, blankNeed.toJson());
}

TEST(IimIdsTest, IdsArePrefixMillisecondsAndRandomHex)
{
    ProductionIimIdGenerator ids;
    const QRegularExpression form(u"^ki_[0-9]+_[0-9a-f]+$"_s);
    const QString first = ids.nextId(u"ki"_s);
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    // Both ids may fall into the same millisecond, so it is the random part that has to keep them
    // apart.
    EXPECT_NE(ids.nextId(u"ki"_s), first);
    EXPECT_TRUE(ids.nextId(u"need"_s).startsWith(u"need_"_s));
}

} // namespace
