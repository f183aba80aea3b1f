#pragma once

#include "controllers/home/chat_page_state.h"
#include "models/enabled_llm_config.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// The glyph of a segment of the right pane's switcher.
enum class RightPaneIcon {
    // A filled play icon: the agent is executing.
    runActive,
    // An outlined play icon.
    run,
    // A tree.
    planner,
    // A bolt.
    codegen,
};

struct RightPaneSegment
{
    ChatPageState::RightPaneMode mode = ChatPageState::RightPaneMode::run;
    QString label;
    RightPaneIcon icon = RightPaneIcon::run;

    bool operator==(const RightPaneSegment &other) const = default;
};

// What the right chat pane shows for the current agent: the modes on offer, the one shown and
// its header (a title when only the Run Console is on offer, else the switcher's segments).
struct RightPaneView
{
    bool plannerAvailable = false;
    bool codegenAvailable = false;
    QList<ChatPageState::RightPaneMode> modes;
    ChatPageState::RightPaneMode shown = ChatPageState::RightPaneMode::run;
    std::optional<QString> title;
    QList<RightPaneSegment> segments;
};

// The rules of the right chat pane: which modes the selected editor tab and the feature flags
// offer, which one is shown, the switcher's segments and the run model the Run Console shows.
class RightPaneRules final
{
public:
    RightPaneRules() = delete;

    // The "planner" flag with the "planner" tab, a page tab, or a scalar or table workspace tab.
    static bool isPlannerAvailable(bool plannerEnabled, const QString &selectedTab);
    // The "codegen_console" flag with the "planner" tab.
    static bool isCodegenAvailable(bool codegenEnabled, const QString &selectedTab);
    // The stored mode when it is on offer, else run; the stored choice itself is not changed.
    static RightPaneView view(ChatPageState::RightPaneMode stored, bool plannerEnabled,
                              bool codegenEnabled, const QString &selectedTab, bool executing);

    // The agent's preferred model when it is offered, else the service's run model when it is,
    // else the first offered model, else "".
    static QString selectedRunLlmId(const std::optional<QString> &preferredLlmId,
                                    const QList<EnabledLlmConfig> &offered,
                                    const QString &serviceRunLlmId);
    static bool isOffered(const QList<EnabledLlmConfig> &offered, const QString &llmId);
};

} // namespace tovrin
