/*
 * Converts the module's records to and from JSON, both for the state and evidence that are stored
 * and for the results handed back to callers. Writers emit a fixed set of keys, nesting the
 * records they contain through those records' own toJson. Readers go through the small helpers at
 * the top, which replace a missing or unusable field with a default instead of refusing the
 * record. A key or default changed on one side must be changed on the other, or stored data will
 * read back differently.
 */
#include "services/iim/models/iim_models.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

Timestamp epochUtc()
{
    return Timestamp::fromMicrosSinceEpoch(0, true);
}

// The fallback covers only a field that firstPresent does not find; a value that is not text is
// passed through textForm instead of being dropped.
QString readText(const Json &json, const char *key, const QString &fallback)
{
    const Json *value = firstPresent(json, {key});
    return value ? textForm(*value) : fallback;
}

std::optional<QString> readOptionalText(const Json &json, const char *key)
{
    const Json *value = firstPresent(json, {key});
    if (!value) {
        return std::nullopt;
    }
    return textForm(*value);
}

// Reads a count such as the state version, with 1 as the answer for anything that cannot be read.
// Text is trimmed and must be a whole decimal number: " 7 " gives 7, while "7.5" and "seven" give
// 1. A boolean, array or object also gives 1.
qint64 readInteger(const Json &json, const char *key)
{
    const Json *value = firstPresent(json, {key});
    if (!value) {
        return 1;
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and infinity have no
    // integer value and give 1.
    if (value->is_number_float()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? static_cast<qint64>(std::trunc(number)) : 1;
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = value->get<QString>().trimmed().toLongLong(&ok, 10);
        return ok ? parsed : 1;
    }
    return 1;
}

// Only text is accepted as a time. A number, a missing field or text that does not parse gives the
// epoch, the same value the records carry by default.
Timestamp readTime(const Json &json, const char *key)
{
    const Json *value = firstPresent(json, {key});
    if (!value || !value->is_string()) {
        return epochUtc();
    }
    return Timestamp::tryParse(value->get<QString>()).value_or(epochUtc());
}

// Anything other than an array gives an empty list, so a single bare string is not taken as a list
// of one. Elements are converted and kept in order, without removing blanks or duplicates.
QStringList readTextList(const Json &json, const char *key)
{
    QStringList list;
    const Json *value = firstPresent(json, {key});
    if (value && value->is_array()) {
        for (const Json &element : *value) {
            list.append(textForm(element));
        }
    }
    return list;
}

// Converting to UTC first gives stored times one common zone, whatever zone the timestamp was held
// in.
QString writeTime(const Timestamp &time)
{
    return time.toUtc().toIso8601();
}

} // namespace

Json iimNeedsJson(const std::vector<IimInformationNeed> &needs)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const IimInformationNeed &need : needs) {
        list.push_back(need.toJson());
    }
    return list;
}

// Text is trimmed and must be a number as a whole: " 0.8 " gives 0.8, but "80%" and "high" give
// none. Booleans give none too. No range is applied, so a caller that needs a confidence between 0
// and 1 has to check that itself.
std::optional<double> iimReadNumber(const Json *value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        bool ok = false;
        const double parsed = value->get<QString>().trimmed().toDouble(&ok);
        if (ok) {
            return parsed;
        }
    }
    return std::nullopt;
}

QString iimJsonEncode(const Json &value)
{
    return dumpPretty(value);
}

Json IimKnowledgeItem::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["path"] = path;
    json["value"] = value;
    json["status"] = status;
    // An unset confidence is written as null, keeping the key present; iimReadNumber turns null
    // back into none, so the round trip loses nothing.
    json["confidence"] = confidence ? Json(*confidence) : Json(nullptr);
    json["evidence_refs"] = jsonArray(evidenceRefs);
    json["updated_at"] = writeTime(updatedAt);
    return json;
}

IimKnowledgeItem IimKnowledgeItem::fromJson(const Json &json)
{
    IimKnowledgeItem item;
    item.id = readText(json, "id", {});
    item.path = readText(json, "path", {});
    // The value is copied as raw JSON instead of through readText, so numbers, lists and objects
    // keep their type. Without the key it stays null.
    if (json.is_object() && json.contains("value")) {
        item.value = json.at("value");
    }
    item.status = readText(json, "status", u"stated"_s);
    item.confidence = iimReadNumber(firstPresent(json, {"confidence"}));
    item.evidenceRefs = readTextList(json, "evidence_refs");
    item.updatedAt = readTime(json, "updated_at");
    return item;
}

Json IimInformationNeed::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["unknown"] = unknown;
    json["why_it_matters"] = whyItMatters;
    json["priority"] = priority;
    json["status"] = status;
    json["caused_by"] = jsonOrNull(causedBy);
    json["evidence_refs"] = jsonArray(evidenceRefs);
    return json;
}

IimInformationNeed IimInformationNeed::fromJson(const Json &json)
{
    IimInformationNeed need;
    need.id = readText(json, "id", {});
    need.unknown = readText(json, "unknown", {});
    need.whyItMatters = readText(json, "why_it_matters", {});
    need.priority = readText(json, "priority", u"medium"_s);
    need.status = readText(json, "status", u"open"_s);
    need.causedBy = readOptionalText(json, "caused_by");
    need.evidenceRefs = readTextList(json, "evidence_refs");
    return need;
}

Json IimEvidenceItem::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["content"] = content;
    json["source"] = source;
    json["actor"] = jsonOrNull(actor);
    json["timestamp"] = writeTime(timestamp);
    json["metadata"] = metadata;
    return json;
}

IimEvidenceItem IimEvidenceItem::fromJson(const Json &json)
{
    IimEvidenceItem item;
    item.id = readText(json, "id", {});
    item.content = readText(json, "content", {});
    item.source = readText(json, "source", u"unspecified"_s);
    item.actor = readOptionalText(json, "actor");
    item.timestamp = readTime(json, "timestamp");
    item.metadata = objectOr(json, "metadata");
    return item;
}

// The world model id, the version and the empty knowledge come from the member defaults, so
// changing those defaults changes what a new instance starts with.
IimState IimState::initial(const QString &focus, std::vector<IimInformationNeed> informationNeeds,
                           const QString &instanceId, const Timestamp &time)
{
    IimState state;
    state.instanceId = instanceId;
    state.focus = focus;
    state.informationNeeds = std::move(informationNeeds);
    state.createdAt = time;
    state.updatedAt = time;
    return state;
}

// Copies the whole state first, so the instance id, focus, world model id and creation time carry
// over. The version is taken as given: the caller must work out the next number, and this object
// stays unchanged.
IimState IimState::copyWith(std::vector<IimInformationNeed> newNeeds, IimKnowledge newKnowledge,
                            const Timestamp &newUpdatedAt, qint64 newVersion) const
{
    IimState state = *this;
    state.informationNeeds = std::move(newNeeds);
    state.knowledge = std::move(newKnowledge);
    state.updatedAt = newUpdatedAt;
    state.version = newVersion;
    return state;
}

QString IimState::summary() const
{
    qsizetype open = 0;
    for (const IimInformationNeed &need : informationNeeds) {
        // The match is exact and case-sensitive: with needs marked "open", "Open" and "closed",
        // the count is 1.
        if (need.status == u"open"_s) {
            ++open;
        }
    }
    return u"IIM \""_s + instanceId + u"\" focused on \""_s + focus + u"\" has "_s
           + QString::number(knowledge.size()) + u" knowledge item(s) and "_s
           + QString::number(open) + u" open information need(s)."_s;
}

Json IimState::knowledgeJson() const
{
    Json json = Json::object();
    for (const auto &[path, item] : knowledge) {
        // Turns the ordered list of pairs into an object keyed by path. If a path occurred twice,
        // the later item would replace the earlier one here, so the list has to hold each path
        // once.
        json[utf8ForJson(path)] = item.toJson();
    }
    return json;
}

Json IimState::toJson() const
{
    Json json = Json::object();
    json["instance_id"] = instanceId;
    json["focus"] = focus;
    json["world_model_id"] = worldModelId;
    json["knowledge"] = knowledgeJson();
    json["information_needs"] = iimNeedsJson(informationNeeds);
    json["version"] = version;
    json["created_at"] = writeTime(createdAt);
    json["updated_at"] = writeTime(updatedAt);
    return json;
}

IimState IimState::fromJson(const Json &json)
{
    IimState state;
    state.instanceId = readText(json, "instance_id", u"default"_s);
    state.focus = readText(json, "focus", {});
    state.worldModelId = readText(json, "world_model_id", u"generic"_s);
    // Kept in a local so that begin and end come from the same object.
    const Json knowledge = objectOr(json, "knowledge");
    for (auto entry = knowledge.begin(); entry != knowledge.end(); ++entry) {
        if (entry.value().is_object()) {
            // The object key becomes the lookup path, and the item's own "path" field is read
            // separately without being compared to it. Entries that are not objects are skipped,
            // and the rest of the state still loads.
            state.knowledge.emplace_back(QString::fromStdString(entry.key()),
                                         IimKnowledgeItem::fromJson(entry.value()));
        }
    }
    for (const Json &need : objectElements(arrayOr(json, "information_needs"))) {
        state.informationNeeds.push_back(IimInformationNeed::fromJson(need));
    }
    state.version = readInteger(json, "version");
    state.createdAt = readTime(json, "created_at");
    state.updatedAt = readTime(json, "updated_at");
    return state;
}

// World models are only written, never read back here; a state refers to its model by id alone.
Json IimWorldModel::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["description"] = description;
    json["extraction_guidance"] = jsonArray(extractionGuidance);
    json["information_need_guidance"] = jsonArray(informationNeedGuidance);
    return json;
}

Json IimInitResult::toJson() const
{
    Json json = Json::object();
    json["instance_id"] = instanceId;
    json["focus"] = focus;
    json["state_summary"] = stateSummary;
    json["information_needs"] = iimNeedsJson(informationNeeds);
    json["already_initialized"] = alreadyInitialized;
    return json;
}

// A shorter form than the knowledge item: the id, confidence and update time are left out.
Json IimAcceptedUpdate::toJson() const
{
    Json json = Json::object();
    json["path"] = path;
    json["value"] = value;
    json["status"] = status;
    json["evidence_refs"] = jsonArray(evidenceRefs);
    return json;
}

Json IimRejectedUpdate::toJson() const
{
    Json json = Json::object();
    json["reason"] = reason;
    // The refused item goes back whole, so the receiver can see exactly what the reason applies
    // to.
    json["proposed_update"] = proposedUpdate;
    return json;
}

// Both lists keep their order and are present even when empty, so a reader can tell that nothing
// was refused from [] without testing for the key.
Json IimObserveResult::toJson() const
{
    Json accepted = Json::array();
    for (const IimAcceptedUpdate &update : acceptedUpdates) {
        accepted.push_back(update.toJson());
    }
    Json rejected = Json::array();
    for (const IimRejectedUpdate &update : rejectedUpdates) {
        rejected.push_back(update.toJson());
    }
    Json json = Json::object();
    json["accepted_updates"] = accepted;
    json["rejected_updates"] = rejected;
    json["information_needs"] = iimNeedsJson(informationNeeds);
    json["state_summary"] = stateSummary;
    return json;
}

Json IimQaResult::toJson() const
{
    Json json = Json::object();
    json["answer"] = answer;
    json["evidence_refs"] = jsonArray(evidenceRefs);
    json["uncertainty"] = jsonOrNull(uncertainty);
    json["related_information_needs"] = iimNeedsJson(relatedInformationNeeds);
    return json;
}

Json IimStateView::toJson() const
{
    Json json = Json::object();
    json["state_summary"] = stateSummary;
    // The knowledge and evidence parts arrive as finished JSON and are inserted as they are; left
    // unset, they appear as empty objects.
    json["kb_state"] = kbState;
    json["information_needs"] = iimNeedsJson(informationNeeds);
    json["evidence_summary"] = evidenceSummary;
    return json;
}

// The list is wrapped in an object, so no matching needs gives {"information_needs": []}.
Json IimInformationNeedsResult::toJson() const
{
    Json json = Json::object();
    json["information_needs"] = iimNeedsJson(informationNeeds);
    return json;
}

} // namespace tovrin::iim
