/*
 * Works out which modes the right pane offers for a tab, which one it shows and which run model is
 * selected, from the arguments alone. view() starts from the two availability checks, and these
 * read the kind of tab from the text of its id. Nothing here looks at the disk, so a matching id
 * does not prove that the page, scalar or table exists.
 */
#include "controllers/right_pane_rules.h"

#include "models/ecma_text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Mode = ChatPageState::RightPaneMode;

const QString kPlannerTab = u"planner"_s;
const QString kPagePrefix = u"page::"_s;
const QString kWorkspacePrefix = u"workspace:"_s;

// The name of a JSON file directly inside folder ("data/tables/") of a workspace tab's path.
std::optional<QString> dataFileNameOf(const QString &tabId, const QString &folder)
{
    if (!tabId.startsWith(kWorkspacePrefix)) {
        return std::nullopt;
    }
    // Both slash styles and a leading "./" are accepted: "workspace:.\data\tables\a.json" becomes
    // "data/tables/a.json" and gives the name "a".
    QString path = EcmaText::trimmed(tabId.mid(kWorkspacePrefix.size())).replace(u'\\', u'/');
    if (path.startsWith(u"./"_s)) {
        path = path.mid(2);
    }
    // The folder must match in case, the ending need not: "data/tables/a.JSON" passes.
    if (!path.startsWith(folder) || !path.endsWith(u".json"_s, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const QString rest = path.mid(folder.size());
    if (rest.isEmpty() || rest.contains(u'/')) {
        return std::nullopt;
    }
    return rest.left(rest.size() - 5);
}

} // namespace

bool RightPaneRules::isPlannerAvailable(bool plannerEnabled, const QString &selectedTab)
{
    // A page tab counts by its prefix alone, while a scalar or table tab must parse to a file
    // name.
    return plannerEnabled
           && (selectedTab == kPlannerTab || selectedTab.startsWith(kPagePrefix)
               || scalarNameOf(selectedTab) || tableNameOf(selectedTab));
}

bool RightPaneRules::isCodegenAvailable(bool codegenEnabled, const QString &selectedTab)
{
    return codegenEnabled && selectedTab == kPlannerTab;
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
    // A stored mode that this tab does not offer is shown as run; the stored value itself is not
    // changed here.
    view.shown = view.modes.contains(stored) ? stored : Mode::run;
    // With run alone there is nothing to switch between, so the view gets a title and no segments.
    // Otherwise the segments follow the order of modes.
    if (view.modes.size() == 1) {
        view.title = u"Run Console"_s;
        return view;
    }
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
    // A preference counts only while it is offered. With "a" preferred, "b" from the service and
    // "c", "b" offered, the result is "b"; if "b" were missing too, it would be "c".
    if (preferredLlmId && isOffered(offered, *preferredLlmId)) {
        return *preferredLlmId;
    }
    if (isOffered(offered, serviceRunLlmId)) {
        return serviceRunLlmId;
    }
    return offered.isEmpty() ? QString() : offered.first().id;
}

bool RightPaneRules::isOffered(const QList<EnabledLlmConfig> &offered, const QString &llmId)
{
    return std::any_of(offered.begin(), offered.end(),
                       [&](const EnabledLlmConfig &llm) { return llm.id == llmId; });
}

std::optional<QString> RightPaneRules::pageNameOf(const QString &tabId)
{
    if (!tabId.startsWith(kPagePrefix)) {
        return std::nullopt;
    }
    // The split is at the first "::" after the prefix, so "page::x::y::z" gives "y::z", and an id
    // without a second "::" has no name.
    const QString rest = tabId.mid(kPagePrefix.size());
    const qsizetype split = rest.indexOf(u"::"_s);
    if (split < 0) {
        return std::nullopt;
    }
    return rest.mid(split + 2);
}

std::optional<QString> RightPaneRules::scalarNameOf(const QString &tabId)
{
    return dataFileNameOf(tabId, u"data/scalars/"_s);
}

std::optional<QString> RightPaneRules::tableNameOf(const QString &tabId)
{
    return dataFileNameOf(tabId, u"data/tables/"_s);
}

} // namespace tovrin
