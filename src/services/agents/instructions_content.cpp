/*
 * Supplies the fixed guide text and strips it from a profile, leaving what the user wrote.
 */
#include "services/agents/instructions_content.h"

using namespace Qt::StringLiterals;

namespace tovrin {

const QString &InstructionsContent::generatedPreface()
{
    // Recognition compares this text character by character, so any edit here stops existing
    // profiles from matching.
    static const QString preface =
        u"## Agent Profile vs Agent Workflow\n"
        "Use this file for the agent's standing behavior across runs:\n"
        "- role and responsibility\n"
        "- rules and constraints\n"
        "- output style and quality bar\n"
        "- tool-use preferences\n"
        "\n"
        "Use `agent_workflow.md` for the workflow:\n"
        "- the ordered steps to follow\n"
        "- files to inspect or update\n"
        "- recurring job-specific actions\n"
        "\n"
        "In short: keep long-lived behavior here, and keep task sequence in `agent_workflow.md`.\n"
        "\n"_s;
    return preface;
}

const QString &InstructionsContent::generatedGuide()
{
    static const QString guide =
        generatedPreface() + u"## Agent Profile\nAdd the agent-specific behavior here."_s;
    return guide;
}

QString InstructionsContent::removeGeneratedPreface(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The full guide has to be tested first. It also starts with the preface, so the next test
    // would return its placeholder section as if it were real instructions.
    if (trimmed == generatedGuide()) {
        return {};
    }
    if (trimmed.startsWith(generatedPreface())) {
        // The view points into trimmed, which outlives it; toString makes the returned copy.
        QStringView rest = QStringView(trimmed).sliced(generatedPreface().size());
        while (!rest.isEmpty() && rest.front().isSpace()) {
            rest = rest.sliced(1);
        }
        return rest.toString();
    }
    return text;
}

} // namespace tovrin
