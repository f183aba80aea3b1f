/*
 * Checks the planner knowledge folder laid out beside the built program, on its real files. The
 * fixture points the application paths at that directory. One test compares the folder with its
 * index; the other cuts the Markdown examples out of the topic files and feeds the whole workflows
 * among them to the planner's own validation. An edit to a knowledge file can therefore fail here
 * without any code change.
 */
#include "knowledge_folder_checks.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "test_paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

using namespace tovrin;

// A Markdown example of the knowledge files: the text between a "```markdown" or "````markdown"
// line and the closing line of the same backticks.
struct MarkdownExample
{
    QString file;
    QString text;
};

QList<MarkdownExample> markdownExamples(const QString &file, const QString &text)
{
    static const QRegularExpression opener(u"^(`{3,})markdown$"_s);
    QList<MarkdownExample> examples;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = opener.match(lines[i]);
        if (!match.hasMatch()) {
            continue;
        }
        // The fence is kept as captured and the closing line must equal it exactly, so an example
        // opened with four backticks can hold a line of three without ending early. A fence that
        // is not closed yields the text up to the end of the file.
        const QString fence = match.captured(1);
        qsizetype close = i + 1;
        while (close < lines.size() && lines[close] != fence) {
            ++close;
        }
        examples.append({file, lines.mid(i + 1, close - i - 1).join(u'\n')});
        i = close;
    }
    return examples;
}

// The shipped planner knowledge folder, as the build copies it beside the program.
class PlannerKnowledgeFolderTest : public test::TestEnvironment
{
protected:
    // The variable is set before the singleton is reset, so that the instance used afterwards is
    // made with the program directory in place.
    void SetUp() override
    {
        TestEnvironment::SetUp();
        setEnv("TOVRINAI_APP_ROOT", QStringLiteral(TOVRIN_PROGRAM_DIR));
        AppPaths::resetInstance();
    }

    static QString folder() { return AppPaths::instance().plannerKbPath(); }
};

TEST_F(PlannerKnowledgeFolderTest, IndexListsEveryTopicFileAndEveryFileIsNonBlankUtf8)
{
    const QStringList listed =
        test::checkKnowledgeFolder(folder(), AppPaths::instance().plannerKbIndexPath());
    // The two names the load_knowledgebase tool gives the model as examples.
    EXPECT_TRUE(listed.contains(u"curl"_s));
    EXPECT_TRUE(listed.contains(u"shell_commands"_s));
}

TEST_F(PlannerKnowledgeFolderTest, WorkflowExamplesPassThePlannersOwnValidation)
{
    PlannerService planner(AppPaths::instance());
    PlannerWorkspaceController controller(planner);
    // Multiline mode lets the match begin at any line. It accepts "# ", "## " and "1. " but not
    // "### ", since a space must follow at most two hash signs.
    static const QRegularExpression headingOrStep(u"^(#{1,2} |[0-9]+\\. )"_s,
                                                  QRegularExpression::MultilineOption);
    int validated = 0;
    bool sawSendMessageBlock = false;
    bool sawDelegateWorkBlock = false;
    for (const QString &file : QDir(folder()).entryList({u"*.md"_s}, QDir::Files)) {
        const QString text = FileIo::readUtf8Strict(folder() + u'/' + file);
        for (const MarkdownExample &example : markdownExamples(file, text)) {
            // Fragments without a heading or a step (a comment block, a section marker) are not
            // whole workflows.
            if (!headingOrStep.match(example.text).hasMatch()) {
                continue;
            }
            SCOPED_TRACE((example.file + u": "_s + example.text.left(60)).toStdString());
            const PlannerWorkflowValidationResult result =
                controller.validateWorkflowMarkdown(QString(), example.text);
            EXPECT_TRUE(result.ok) << result.error.toStdString();
            ++validated;
            sawSendMessageBlock |= example.text.contains(u"\n```[!SEND_MESSAGE]\n"_s);
            sawDelegateWorkBlock |= example.text.contains(u"\n```[!DELEGATE_WORK]\n"_s);
        }
    }
    // These totals keep the loop from passing with nothing checked, for instance if the folder
    // were empty or the fences were written differently.
    EXPECT_GE(validated, 5);
    EXPECT_TRUE(sawSendMessageBlock);
    EXPECT_TRUE(sawDelegateWorkBlock);
}

} // namespace
