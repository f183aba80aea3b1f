/*
 * Collects state, world model and evidence into one value per model call and renders that value as
 * a JSON object. The engine builds a context, the reasoner receives it and places the encoded
 * toJson() result in its prompt, so the keys written here are the names the model reads. Both
 * contexts hold state and world model by value, so they don't depend on the caller's objects while
 * a model call is suspended.
 */
#include "services/iim/engine/iim_context_builder.h"

namespace tovrin::iim {

namespace {

Json evidenceJson(const std::vector<IimEvidenceItem> &items)
{
    Json list = Json::array();
    for (const IimEvidenceItem &item : items) {
        list.push_back(item.toJson());
    }
    return list;
}

} // namespace

Json IimObserveContext::toJson() const
{
    Json json = Json::object();
    json["focus"] = state.focus;
    json["world_model"] = worldModel.toJson();
    json["current_knowledge"] = state.knowledgeJson();
    json["current_information_needs"] = iimNeedsJson(state.informationNeeds);
    json["new_evidence"] = newEvidence.toJson();
    json["recent_evidence"] = evidenceJson(recentEvidence);
    return json;
}

Json IimQaContext::toJson() const
{
    Json json = Json::object();
    json["question"] = question;
    json["focus"] = state.focus;
    json["world_model"] = worldModel.toJson();
    json["current_knowledge"] = state.knowledgeJson();
    json["current_information_needs"] = iimNeedsJson(state.informationNeeds);
    json["recent_evidence"] = evidenceJson(recentEvidence);
    return json;
}

IimObserveContext
IimContextBuilder::buildObserveContext(const IimEvidenceItem &newEvidence,
                                       std::vector<IimEvidenceItem> recentEvidence,
                                       const IimState &state, const IimWorldModel &worldModel) const
{
    // The braces fill the struct by position, so this order must follow the member order in
    // IimObserveContext; the evidence list is moved to spare a copy.
    return IimObserveContext{state, worldModel, newEvidence, std::move(recentEvidence)};
}

IimQaContext IimContextBuilder::buildQaContext(const QString &question,
                                               std::vector<IimEvidenceItem> recentEvidence,
                                               const IimState &state,
                                               const IimWorldModel &worldModel) const
{
    return IimQaContext{state, worldModel, question, std::move(recentEvidence)};
}

} // namespace tovrin::iim
