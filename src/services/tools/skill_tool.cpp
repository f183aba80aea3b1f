/*
 * Loads one of an agent's skills through SkillService and hands its parsed parts to the model as a
 * single JSON object, next to the schema that offers this as a tool.
 */
#include "services/tools/skill_tool.h"

#include "models/tool_schema.h"
#include "services/agents/skill_service.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

SkillTool::SkillTool(SkillService &skills)
    : m_skills(skills)
{
}

QCoro::Task<QString> SkillTool::executeLoad(QString agentId, QString skillName)
{
    // An exception leaves here before any answer is built, so the model never gets a partly filled
    // skill.
    const ParsedSkillFile skill =
        co_await m_skills.readParsedSkill(std::move(agentId), std::move(skillName));
    Json answer = Json::object();
    // The name comes from the parsed file, not from the skillName argument, so the two can differ.
    answer["name"] = utf8ForJson(skill.name);
    answer["description"] = utf8ForJson(skill.description);
    answer["version"] = utf8ForJson(skill.version);
    answer["tools"] = jsonArray(skill.tools);
    answer["instructions_and_examples"] = utf8ForJson(skill.instructionsAndExamples);
    answer["filename"] = utf8ForJson(skill.filename);
    co_return dumpCompact(answer);
}

Json SkillTool::loadDefinition()
{
    Json properties = Json::object();
    properties["skill_name"] =
        ToolSchema::property("string", u"Skill filename (e.g., 'echo_test' or 'echo_test.md')."_s);
    return ToolSchema::function(
        "load_skill",
        u"Load and parse a skill markdown file for the current agent. The file must contain "
        "YAML front matter with name, description, version, and tools."_s,
        ToolSchema::parameters(std::move(properties), Json::array({"skill_name"})));
}

} // namespace tovrin
