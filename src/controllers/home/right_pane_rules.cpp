/*
 * Derives the right pane's modes, header and run model from the values passed in and keeps no
 * state of its own. view() asks the two availability checks first and builds the mode list, the
 * shown mode and the header from their answers, so these agree with one another.
 * selectedRunLlmId() stands apart from that and tests its candidates with isOffered().
 */
#include "controllers/home/right_pane_rules.h"

#include "controllers/home/editor_tab_rules.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Mode = ChatPageState::RightPaneMode;

} // namespace

bool RightPaneRules::isPlannerAvailable(bool plannerEnabled, const QString &selectedTab)
{
    return plannerEnabled
           && (selectedTab == EditorTabRules::plannerTabId()
               || EditorTabRules::isPageTab(selectedTab)
               || EditorTabRules::isScalarWorkspaceTab(selectedTab)
               || EditorTabRules::isTableWorkspaceTab(selectedTab));
}

bool RightPaneRules::isCodegenAvailable(bool codegenEnabled, const QString &selectedTab)
{
    return codegenEnabled && selectedTab == EditorTabRules::plannerTabId();
}

RightPaneView RightPaneRules::view(Mode stored, bool plannerEnabled, bool codegenEnabled,
                                   const QString &selectedTab, bool executing)
{
    RightPaneView view;
    view.plannerAvailable = isPlannerAvailable(plannerEnabled, selectedTab);
    view.codegenAvailable = isCodegenAvailable(codegenEnabled, selectedTab);
    view.modes.append(Mode::run);
    if (view.plannerAvailable) {
        view.modes.append(Mode::planner);
    }
    if (view.codegenAvailable) {
        view.modes.append(Mode::codegen);
    }
    // Run was appended unconditionally, so the fallback is on offer too. With both flags on, a
    // page tab selected and codegen stored, the modes are run and planner, and run is shown.
    view.shown = view.modes.contains(stored) ? stored : Mode::run;
    // A single mode leaves nothing to switch to: the title is set and the segments stay empty. In
    // the other case the title stays unset, so a reader can tell the two headers apart by it.
    if (view.modes.size() == 1) {
        view.title = u"Run Console"_s;
        return view;
    }
    // Segments follow the order of the modes list, one for each mode.
    view.segments.append(
        executing ? RightPaneSegment{Mode::run, u"Run active"_s, RightPaneIcon::runActive}
                  : RightPaneSegment{Mode::run, u"Run"_s, RightPaneIcon::run});
    if (view.plannerAvailable) {
        view.segments.append({Mode::planner, u"Planner"_s, RightPaneIcon::planner});
    }
    if (view.codegenAvailable) {
        view.segments.append({Mode::codegen, u"Codegen"_s, RightPaneIcon::codegen});
    }
    return view;
}

QString RightPaneRules::selectedRunLlmId(const std::optional<QString> &preferredLlmId,
                                         const QList<EnabledLlmConfig> &offered,
                                         const QString &serviceRunLlmId)
{
    if (preferredLlmId && isOffered(offered, *preferredLlmId)) {
        return *preferredLlmId;
    }
    if (isOffered(offered, serviceRunLlmId)) {
        return serviceRunLlmId;
    }
    // With nothing offered the result is empty, even when a preferred or service model is named.
    return offered.isEmpty() ? QString() : offered.first().id;
}

bool RightPaneRules::isOffered(const QList<EnabledLlmConfig> &offered, const QString &llmId)
{
    return std::any_of(offered.begin(), offered.end(),
                       [&](const EnabledLlmConfig &llm) { return llm.id == llmId; });
}

} // namespace tovrin
