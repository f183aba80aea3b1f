#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

class AppPaths;

// A skill file read and checked: its front matter fields and the text after it.
struct ParsedSkillFile
{
    // The normalised file name; empty when the parse was given none.
    QString filename;
    QString name;
    QString description;
    QString version;
    // Possibly empty; never holds a blank entry.
    QStringList tools;
    // Everything after the closing "---" line.
    QString instructionsAndExamples;

    friend bool operator==(const ParsedSkillFile &, const ParsedSkillFile &) = default;
};

// The skills of an agent: Markdown files in its "skills" folder that open with a front matter
// naming the skill, its description, version and tools. Keeps no state, so any number of
// instances work over the same files.
class SkillService final
{
public:
    explicit SkillService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(SkillService)

    // The ".md" file names of the skills folder, sorted by their lower-cased form; creates the
    // folder. Never throws: errors are logged and give an empty list.
    QCoro::Task<QStringList> listSkills(QString agentId);
    // The raw text of a skill; empty when the name is blank, the file is missing or unreadable
    // (logged). Never throws.
    QCoro::Task<QString> readSkill(QString agentId, QString fileName);
    // Throws SkillFormatException for a blank name, a missing or blank file and bad content.
    QCoro::Task<ParsedSkillFile> readParsedSkill(QString agentId, QString fileName);
    // Checks a skill text; throws SkillFormatException naming the first fault.
    static ParsedSkillFile parseSkillContent(const QString &text, const QString &fileName);

    // Writes a new skill from the skeleton. Throws Exception for a blank name or an existing
    // file; file-system errors propagate.
    QCoro::Task<> createSkill(QString agentId, QString name);
    // Renames a skill file; the same normalised name does nothing. Throws Exception for a blank
    // name, a missing old file or an existing new one. The front matter is left as it is.
    QCoro::Task<> renameSkill(QString agentId, QString oldFileName, QString newFileName);
    // Writes the text unchanged after checking it; a SkillFormatException writes nothing.
    QCoro::Task<> saveSkill(QString agentId, QString fileName, QString text);

    // The text of a new skill named displayName.
    static QString skeleton(const QString &displayName);

private:
    QString skillsDirectoryPath(const QString &agentId) const;
    QString readSkillNow(const QString &agentId, const QString &fileName);

    AppPaths &m_paths;
};

} // namespace tovrin
