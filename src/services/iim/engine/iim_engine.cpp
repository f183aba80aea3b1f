/*
 * Takes each request from a raw instance id to a result: the id is resolved, the stored state
 * loaded, the reasoner asked where a model is needed, and the outcome returned. Only init and
 * observe write to the store; the other operations read. Observe runs in a fixed order of storing
 * evidence, asking the model, validating, applying and saving, and init sends its bootstrap
 * observations down that same path.
 */
#include "services/iim/engine/iim_engine.h"

#include "models/exceptions.h"
#include "services/iim/engine/iim_reasoner.h"
#include "services/iim/storage/iim_state_store.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

// An absent, empty or blank id becomes "default", so callers that leave it out all share one
// instance, while " a " becomes "a".
QString resolveInstanceId(const std::optional<QString> &instanceId)
{
    const QString trimmed = instanceId.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? u"default"_s : trimmed;
}

// The trimmed text, none when absent or blank.
std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

IimEngine::IimEngine(IimIdGenerator &ids, std::unique_ptr<IimReasoner> reasoner,
                     std::unique_ptr<IimStateStore> store)
    : m_store(std::move(store))
    , m_reasoner(std::move(reasoner))
    , m_ids(ids)
{
}

// Defined here because the header only forward-declares the reasoner and the store, and unique_ptr
// needs the complete types to delete them.
IimEngine::~IimEngine() = default;

// Turns a missing instance into a StateError, so callers can use the result unchecked. init asks
// the store directly instead, since a missing instance is the normal case there.
IimState IimEngine::loadExisting(const QString &instanceId)
{
    std::optional<IimState> state = m_store->load(instanceId);
    if (!state) {
        throw StateError(u"IIM instance \""_s + instanceId
                         + u"\" does not exist. Call iim_init first."_s);
    }
    return std::move(*state);
}

QCoro::Task<IimInitResult> IimEngine::init(IimInitRequest request)
{
    const QString instanceId = resolveInstanceId(request.instanceId);
    const QString focus = request.focus.trimmed();
    if (focus.isEmpty()) {
        throw ArgumentError(u"iim_init requires \"focus\"."_s);
    }

    std::optional<IimState> existing = m_store->load(instanceId);
    // Without forceReset an existing instance is returned as it is: the requested focus and the
    // bootstrap observations are ignored and no model is called. The closing true tells this
    // result from the false of a newly created one.
    if (existing && !request.forceReset) {
        IimInitResult result{instanceId, existing->focus, existing->summary(),
                             existing->informationNeeds, true};
        co_return result;
    }

    // Every instance is interpreted under the generic model, whichever id was asked for.
    const QString worldModelId = u"generic"_s;
    // The model is asked before anything is saved, so on a forced reset the old state stays in the
    // store until the new needs are there.
    std::vector<IimInformationNeed> needs =
        co_await m_reasoner->deriveInitialInformationNeeds(focus, worldModelId);
    IimState state = IimState::initial(focus, std::move(needs), instanceId, m_clock.now());
    m_store->save(state);

    for (const QString &observation : std::as_const(request.bootstrapObservations)) {
        // observe throws ArgumentError on blank text, which would end init halfway through the
        // list, so such entries are skipped.
        if (observation.trimmed().isEmpty()) {
            continue;
        }
        IimObserveRequest observe{instanceId, observation, u"bootstrap"_s, std::nullopt};
        // The local request hides the method of the same name, hence this->. Each observation is
        // awaited before the next, so a later one is interpreted with the knowledge gained from
        // the earlier ones.
        co_await this->observe(std::move(observe));
        // observe saved a newer version; without this reload the result would report the state
        // from before the bootstrap.
        state = loadExisting(instanceId);
    }
    IimInitResult result{instanceId, state.focus, state.summary(), state.informationNeeds, false};
    co_return result;
}

QCoro::Task<IimObserveResult> IimEngine::observe(IimObserveRequest request)
{
    const QString instanceId = resolveInstanceId(request.instanceId);
    const QString observation = request.observation.trimmed();
    if (observation.isEmpty()) {
        throw ArgumentError(u"iim_observe requires \"observation\"."_s);
    }
    const IimState state = loadExisting(instanceId);

    IimEvidenceItem evidence;
    evidence.id = m_ids.nextId(u"ev"_s);
    evidence.content = observation;
    evidence.source = nonBlank(request.source).value_or(u"unspecified"_s);
    evidence.actor = nonBlank(request.actor);
    evidence.timestamp = m_clock.now();
    // The evidence is stored before the model is asked, so the observation stays on record even
    // when every proposed update is rejected.
    m_store->appendEvidence(instanceId, evidence);
    // Loaded after the append, so the new item can appear in this list as well as in the context's
    // own field for it.
    std::vector<IimEvidenceItem> recent = m_store->loadEvidence(instanceId, kRecentEvidenceLimit);

    IimObserveContext context = m_contextBuilder.buildObserveContext(
        evidence, std::move(recent), state, m_worldModels.byId(state.worldModelId));
    const IimUpdateProposal proposal =
        co_await m_reasoner->proposeObservationUpdate(std::move(context));
    const IimValidationResult validation =
        m_validator.validateObservationProposal(evidence, proposal);
    const IimState updated = m_stateApplier.applyObservationResult(state, validation);
    m_store->save(updated);

    IimObserveResult result;
    // Only accepted items are reported as updates, cut down to path, value, status and evidence;
    // the needs and summary below come from the saved state and so include older entries.
    for (const IimKnowledgeItem &item : validation.acceptedKnowledgeItems) {
        result.acceptedUpdates.push_back({item.path, item.value, item.status, item.evidenceRefs});
    }
    result.rejectedUpdates = validation.rejectedUpdates;
    result.informationNeeds = updated.informationNeeds;
    result.stateSummary = updated.summary();
    co_return result;
}

QCoro::Task<IimQaResult> IimEngine::qa(IimQaRequest request)
{
    const QString instanceId = resolveInstanceId(request.instanceId);
    const QString question = request.question.trimmed();
    if (question.isEmpty()) {
        throw ArgumentError(u"iim_qa requires \"question\"."_s);
    }
    const IimState state = loadExisting(instanceId);
    std::vector<IimEvidenceItem> recent = m_store->loadEvidence(instanceId, kRecentEvidenceLimit);

    IimQaContext context = m_contextBuilder.buildQaContext(question, std::move(recent), state,
                                                           m_worldModels.byId(state.worldModelId));
    IimQaResult answer = co_await m_reasoner->answerQuestion(std::move(context));

    // The state is read again because other operations can run while the model call is suspended.
    // If version 4 was loaded and an observe saved version 5 in the meantime, the answer rests on
    // outdated knowledge and is dropped with a StateError.
    const IimState after = loadExisting(instanceId);
    if (after.version != state.version) {
        throw StateError(u"iim_qa must not mutate IIM state."_s);
    }
    co_return answer;
}

QCoro::Task<IimStateView> IimEngine::getState(IimStateReadRequest request)
{
    const QString instanceId = resolveInstanceId(request.instanceId);
    const IimState state = loadExisting(instanceId);
    // No limit is passed here, unlike in the model contexts, because the count below would
    // otherwise stop at 20.
    const std::vector<IimEvidenceItem> evidence = m_store->loadEvidence(instanceId, std::nullopt);

    Json kbState = Json::object();
    kbState["focus"] = state.focus;
    kbState["world_model_id"] = state.worldModelId;
    kbState["version"] = state.version;
    kbState["knowledge"] = state.knowledgeJson();
    // The match is exact apart from surrounding blanks: " full " adds the complete state, while
    // "Full" or an absent view gives the short form.
    if (request.view && request.view->trimmed() == u"full"_s) {
        kbState["state"] = state.toJson();
    }
    Json evidenceSummary = Json::object();
    evidenceSummary["count"] = evidence.size();
    // back() is undefined on an empty vector, so an instance without evidence reports null. The
    // last element counts as the latest, which relies on the store returning evidence oldest
    // first.
    evidenceSummary["latest"] = evidence.empty() ? Json(nullptr) : evidence.back().toJson();

    IimStateView view{state.summary(), std::move(kbState), state.informationNeeds,
                      std::move(evidenceSummary)};
    co_return view;
}

QCoro::Task<IimInformationNeedsResult>
IimEngine::getInformationNeeds(IimInformationNeedsRequest request)
{
    const QString instanceId = resolveInstanceId(request.instanceId);
    const IimState state = loadExisting(instanceId);
    const std::optional<QString> priority = nonBlank(request.priority);
    const std::optional<QString> status = nonBlank(request.status);

    IimInformationNeedsResult result;
    for (const IimInformationNeed &need : state.informationNeeds) {
        // An absent or blank filter lets everything through and two filters must both match, so
        // priority "high" without a status gives the high needs of any status. The comparison is
        // case-sensitive.
        if ((!priority || need.priority == *priority) && (!status || need.status == *status)) {
            result.informationNeeds.push_back(need);
        }
    }
    co_return result;
}

} // namespace tovrin::iim
