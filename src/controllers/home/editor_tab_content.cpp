/*
 * Finds the agent a tab's record shows, and decides whether a pane built from another record can
 * take this one's inputs. Both visit the variant; the decision compares kind, agent object and a
 * pair of strings naming the file, table, skill or page.
 */
#include "controllers/home/editor_tab_content.h"

#include "models/agent.h"

namespace tovrin {

namespace {

// What a pane of the record shows besides its agent.
struct Subject
{
    QString first;
    QString second;

    bool operator==(const Subject &other) const = default;
};

Subject subjectOf(const EditorTabContent &content)
{
    return std::visit(
        [](const auto &record) -> Subject {
            using Record = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Record, FileTabContent>) {
                // "file:a.md" fills the first string and "workspace:a.md" the second, so the two
                // do not match although the text is equal.
                return {record.inputs.initialFilename, record.inputs.initialWorkspacePath};
            } else if constexpr (std::is_same_v<Record, TableTabContent>) {
                return {record.tableName, {}};
            } else if constexpr (std::is_same_v<Record, SkillTabContent>) {
                return {record.skillName, {}};
            } else if constexpr (std::is_same_v<Record, PageTabContent>) {
                return {record.pageName, {}};
            } else {
                return {};
            }
        },
        content.panel);
}

} // namespace

std::shared_ptr<Agent> EditorTabContent::agent() const
{
    return std::visit(
        [](const auto &record) -> std::shared_ptr<Agent> {
            using Record = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Record, EmptyTabContent>) {
                return nullptr;
            } else if constexpr (std::is_same_v<Record, PlannerTabContent>) {
                return record.inputs.agent;
            } else if constexpr (std::is_same_v<Record, FileTabContent>) {
                return record.inputs.agent;
            } else {
                // A new record type needs an agent member or a branch of its own, or this does not
                // compile.
                return record.agent;
            }
        },
        panel);
}

bool EditorTabContent::fits(const EditorTabContent &shown) const
{
    // The usage pane follows its agent by id itself: it keeps its summary for the same agent
    // and summarises again for another.
    if (kind() == Kind::usage) {
        return shown.kind() == Kind::usage;
    }
    // Agents are compared as objects, so a reloaded agent with the same id does not fit. Tokens
    // and callbacks are not compared.
    return kind() == shown.kind() && agent() == shown.agent()
           && subjectOf(*this) == subjectOf(shown);
}

} // namespace tovrin
