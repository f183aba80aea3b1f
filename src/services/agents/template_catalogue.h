#pragma once

#include "models/agent_template_definition.h"

#include <QList>

namespace tovrin {

// The 22 built-in templates in catalogue order, built afresh on every call: "blank" takes the
// New Agent starter, "sci-fi-agent" a newly drawn themed starter, and the three report templates
// build their sample report messages. Every template is declared ready; the other plans carry no
// title yet. The template service applies the release visibilities and the titles.
QList<AgentTemplateDefinition> builtInAgentTemplates();

} // namespace tovrin
