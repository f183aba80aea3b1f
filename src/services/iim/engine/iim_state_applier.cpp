/*
 * Folds a validated result into a new state and leaves the given one untouched. Knowledge is
 * matched by path and needs by a key of their text and status. Both are kept as ordered lists of
 * pairs, so a replaced entry keeps its place and new ones go to the end.
 */
#include "services/iim/engine/iim_state_applier.h"

using namespace Qt::StringLiterals;

namespace tovrin::iim {

namespace {

// " Budget? " with status "open" gives "budget?::open", so case and outer blanks don't matter, but
// the same question under another status is a separate need.
QString needKey(const IimInformationNeed &need)
{
    return need.unknown.trimmed().toLower() + u"::"_s + need.status;
}

// Finds key among the ordered entries; entries stay few, so a scan is enough.
template <typename Entries> auto findKey(Entries &entries, const QString &key)
{
    return std::find_if(entries.begin(), entries.end(),
                        [&key](const auto &entry) { return entry.first == key; });
}

} // namespace

IimState IimStateApplier::applyObservationResult(const IimState &state,
                                                 const IimValidationResult &validation) const
{
    IimKnowledge knowledge = state.knowledge;
    for (const IimKnowledgeItem &item : validation.acceptedKnowledgeItems) {
        const auto existing = findKey(knowledge, item.path);
        if (existing != knowledge.end()) {
            // The newer item replaces the old one whole, including its id and evidence references;
            // nothing is merged.
            existing->second = item;
        } else {
            knowledge.emplace_back(item.path, item);
        }
    }

    std::vector<std::pair<QString, IimInformationNeed>> needs;
    for (const IimInformationNeed &need : state.informationNeeds) {
        const QString key = needKey(need);
        const auto existing = findKey(needs, key);
        if (existing != needs.end()) {
            existing->second = need;
        } else {
            needs.emplace_back(key, need);
        }
    }
    for (const IimInformationNeed &need : validation.acceptedInformationNeeds) {
        const QString key = needKey(need);
        // Here the need already held wins, unlike accepted knowledge, so a question proposed again
        // keeps its first id and evidence.
        if (findKey(needs, key) == needs.end()) {
            needs.emplace_back(key, need);
        }
    }
    std::vector<IimInformationNeed> merged;
    merged.reserve(needs.size());
    for (auto &[key, need] : needs) {
        merged.push_back(std::move(need));
    }
    // The version rises by one even when nothing was accepted; qa compares versions to notice a
    // change.
    return state.copyWith(std::move(merged), std::move(knowledge), m_clock.now(),
                          state.version + 1);
}

} // namespace tovrin::iim
