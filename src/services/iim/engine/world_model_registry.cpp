/*
 * Holds the built-in world models by id and looks them up with a fallback. The constructor
 * registers "generic" before a lookup can run, and the fallback depends on that entry. Lookups
 * return references into the map, so a result must not outlive the registry.
 */
#include "services/iim/engine/world_model_registry.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

WorldModelRegistry::WorldModelRegistry()
{
    IimWorldModel generic;
    generic.id = u"generic"_s;
    generic.name = u"Generic Incremental Understanding"_s;
    generic.description = u"A general-purpose world model for incrementally tracking stated "
                          u"facts, inferred possibilities, conflicts, and useful unknowns."_s;
    generic.extractionGuidance = {
        u"Prefer stated facts over inferences."_s,
        u"Mark guesses as inferred rather than stated."_s,
        u"Represent conflicts instead of silently overwriting facts."_s,
    };
    generic.informationNeedGuidance = {
        u"Ask for missing information only when it would materially improve the task."_s,
        u"Keep information needs focused on the current user goal."_s,
    };
    m_models.emplace(generic.id, generic);
}

const IimWorldModel &WorldModelRegistry::byId(const QString &id) const
{
    // A miss ends in at("generic"), which would throw std::out_of_range if the constructor stopped
    // registering that id.
    const auto found = m_models.find(id);
    return found != m_models.end() ? found->second : m_models.at(u"generic"_s);
}

const IimWorldModel &WorldModelRegistry::resolve(const QString &id) const
{
    const QString trimmed = id.trimmed();
    // The temporary id is only a search key; the returned reference points to the stored model.
    return byId(trimmed.isEmpty() ? u"generic"_s : trimmed);
}

} // namespace tovrin::iim
