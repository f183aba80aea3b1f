#pragma once

#include "models/json_support.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

class SkillService;

// The load_skill tool: one skill of the agent, parsed by its SkillService, as compact JSON.
class SkillTool final
{
public:
    explicit SkillTool(SkillService &skills);
    Q_DISABLE_COPY_MOVE(SkillTool)

    // {"name", "description", "version", "tools", "instructions_and_examples", "filename"} as
    // compact JSON. The store's SkillFormatException propagates.
    QCoro::Task<QString> executeLoad(QString agentId, QString skillName);

    // The load_skill schema, built fresh on every call.
    static Json loadDefinition();

private:
    SkillService &m_skills;
};

} // namespace tovrin
