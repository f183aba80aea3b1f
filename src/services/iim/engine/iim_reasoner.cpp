/*
 * Writes a prompt for each of three model tasks, awaits one completion through the adapter and
 * reads the reply leniently into typed values. Every reply passes through readReplyObject, so an
 * unreadable one gives no needs, an empty proposal or the raw text as answer instead of an error.
 * Ids, times and the evidence links of proposals are set here and not taken from the model. No
 * state is stored here; results go back to the engine.
 */
#include "services/iim/engine/iim_reasoner.h"

#include "services/iim/engine/iim_llm_adapter.h"
#include "services/iim/engine/iim_runtime_dependencies.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

// A null pointer means the key was absent. The match is case-sensitive after trimming: " high "
// gives "high", but "High" or any other word falls back to "medium".
QString normalizePriority(const Json *value)
{
    const QString text = value ? textForm(*value).trimmed() : QString();
    static const QStringList kPriorities = {u"high"_s, u"medium"_s, u"low"_s};
    return kPriorities.contains(text) ? text : u"medium"_s;
}

// Works like normalizePriority, with "stated" as the fallback for an absent or unlisted status.
QString normalizeStatus(const Json *value)
{
    const QString text = value ? textForm(*value).trimmed() : QString();
    static const QStringList kStatuses = {u"stated"_s,     u"inferred"_s, u"approximate"_s,
                                          u"conflicted"_s, u"unknown"_s,  u"stale"_s};
    return kStatuses.contains(text) ? text : u"stated"_s;
}

// Valid JSON that is not an object, such as "[1]", counts as a failure too, so callers can look up
// keys without checking the type.
std::optional<Json> objectFrom(const QString &text)
{
    std::optional<Json> json = tryParseJson(text.toUtf8());
    if (json && json->is_object()) {
        return json;
    }
    return std::nullopt;
}

} // namespace

// The adapter, clock and id generator are kept as references and must outlive the reasoner and any
// call still awaited.
LlmBackedIimReasoner::LlmBackedIimReasoner(QString agentId, IimLlmAdapter &adapter,
                                           const IimClock &clock, IimIdGenerator &ids)
    : m_agentId(std::move(agentId))
    , m_adapter(adapter)
    , m_clock(clock)
    , m_ids(ids)
{
}

QString LlmBackedIimReasoner::systemText()
{
    return u"You are the IIM reasoner. Treat LLM reasoning as proposals, distinguish stated "
           u"facts from inferences, preserve uncertainty, and return only valid JSON."_s;
}

Json LlmBackedIimReasoner::readReplyObject(const QString &reply)
{
    const QString trimmed = reply.trimmed();
    if (std::optional<Json> whole = objectFrom(trimmed)) {
        return *whole;
    }
    const qsizetype first = trimmed.indexOf(u'{');
    const qsizetype last = trimmed.lastIndexOf(u'}');
    // Models often wrap JSON in prose. In a reply like Here: {"a":1} done, the braces stand at 6
    // and 12, so 12 - 6 + 1 = 7 characters are cut out. The test also rules out a missing brace
    // (-1) and a closing brace that comes before the first opening one.
    if (first >= 0 && first < last) {
        if (std::optional<Json> cut = objectFrom(trimmed.mid(first, last - first + 1))) {
            return *cut;
        }
    }
    return Json::object();
}

// The arguments are taken by value because they live on in the coroutine while the model call is
// suspended; references could dangle by then.
QCoro::Task<std::vector<IimInformationNeed>>
LlmBackedIimReasoner::deriveInitialInformationNeeds(QString focus, QString worldModelId)
{
    const QString prompt = u"Create initial information needs for an IIM instance.\nFocus: "_s
                           + focus + u"\nWorld model: "_s + worldModelId
                           + u"\nReturn JSON with key information_needs, each item containing "
                             u"unknown, why_it_matters, and priority."_s;
    const QString reply = co_await m_adapter.complete(m_agentId, prompt, systemText());
    const Json object = readReplyObject(reply);

    std::vector<IimInformationNeed> needs;
    for (const Json &element : objectElements(arrayOr(object, "information_needs"))) {
        IimInformationNeed need;
        need.id = m_ids.nextId(u"need"_s);
        need.unknown = textFormOf(element, "unknown");
        need.whyItMatters = textFormOf(element, "why_it_matters");
        need.priority = normalizePriority(firstPresent(element, {"priority"}));
        // A need without a question is of no use and is dropped; its id has already been drawn and
        // is simply left unused. The text is trimmed only for this test and is kept as the model
        // wrote it.
        if (!need.unknown.trimmed().isEmpty()) {
            needs.push_back(std::move(need));
        }
    }
    co_return needs;
}

QCoro::Task<IimUpdateProposal>
LlmBackedIimReasoner::proposeObservationUpdate(IimObserveContext context)
{
    const QString prompt =
        u"Interpret this IIM observation and propose durable updates.\nReturn JSON with keys "
        u"knowledge_items, information_needs, warnings.\nEach knowledge item requires path, "
        u"value, status, and optional confidence.\nContext:\n"_s
        + iimJsonEncode(context.toJson());
    const QString reply = co_await m_adapter.complete(m_agentId, prompt, systemText());
    const Json object = readReplyObject(reply);
    // Read once, after the reply, so all items of one proposal carry the same time.
    const Timestamp now = m_clock.now();
    const QString evidenceId = context.newEvidence.id;

    IimUpdateProposal proposal;
    for (const Json &element : objectElements(arrayOr(object, "knowledge_items"))) {
        const QString path = textFormOf(element, "path").trimmed();
        if (path.isEmpty()) {
            continue;
        }
        IimKnowledgeItem item;
        item.id = m_ids.nextId(u"ki"_s);
        item.path = path;
        // An item without a value is kept with null; whether it is acceptable is left to the
        // validator.
        item.value = element.contains("value") ? element.at("value") : Json(nullptr);
        item.status = normalizeStatus(firstPresent(element, {"status"}));
        item.confidence = iimReadNumber(firstPresent(element, {"confidence"}));
        // The link to the observation is set here whatever the model returned, so each proposed
        // item can be traced to the evidence that caused it.
        item.evidenceRefs = {evidenceId};
        item.updatedAt = now;
        proposal.knowledgeItems.push_back(std::move(item));
    }
    for (const Json &element : objectElements(arrayOr(object, "information_needs"))) {
        const QString unknown = textFormOf(element, "unknown").trimmed();
        if (unknown.isEmpty()) {
            continue;
        }
        IimInformationNeed need;
        need.id = m_ids.nextId(u"need"_s);
        need.unknown = unknown;
        need.whyItMatters = textFormOf(element, "why_it_matters");
        need.priority = normalizePriority(firstPresent(element, {"priority"}));
        need.causedBy = evidenceId;
        need.evidenceRefs = {evidenceId};
        proposal.informationNeeds.push_back(std::move(need));
    }
    co_return proposal;
}

QCoro::Task<IimQaResult> LlmBackedIimReasoner::answerQuestion(IimQaContext context)
{
    const QString prompt =
        u"Answer this IIM question from current state only. Do not propose or apply state "
        u"changes.\nReturn JSON with keys answer, evidence_refs, uncertainty, "
        u"related_information_need_ids.\nContext:\n"_s
        + iimJsonEncode(context.toJson());
    const QString reply = co_await m_adapter.complete(m_agentId, prompt, systemText());
    const Json object = readReplyObject(reply);

    IimQaResult result;
    // Without a readable "answer" the whole reply becomes the answer. That also passes on the text
    // of a failed call, since the adapter reports failures as reply text.
    result.answer = optionalTextFormOf(object, "answer").value_or(reply);
    const Json refs = arrayOr(object, "evidence_refs");
    for (const Json &ref : refs) {
        result.evidenceRefs.append(textForm(ref));
    }
    result.uncertainty = optionalTextFormOf(object, "uncertainty");
    QStringList relatedIds;
    for (const Json &id : arrayOr(object, "related_information_need_ids")) {
        relatedIds.append(textForm(id));
    }
    // Walks the known needs and not the returned ids, so invented ids vanish, repeated ones count
    // once and the order is that of the state: ids "b", "a", "x" against needs "a", "b" give "a",
    // "b".
    for (const IimInformationNeed &need : context.state.informationNeeds) {
        if (relatedIds.contains(need.id)) {
            result.relatedInformationNeeds.push_back(need);
        }
    }
    co_return result;
}

} // namespace tovrin::iim
