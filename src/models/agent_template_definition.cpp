/*
 * Maps each template visibility to its qualified text through a single switch.
 */
#include "models/agent_template_definition.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QString toText(AgentTemplateVisibility visibility)
{
    switch (visibility) {
    case AgentTemplateVisibility::ready:
        return u"AgentTemplateVisibility.ready"_s;
    case AgentTemplateVisibility::experimental:
        return u"AgentTemplateVisibility.experimental"_s;
    case AgentTemplateVisibility::hidden:
        return u"AgentTemplateVisibility.hidden"_s;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

} // namespace tovrin
