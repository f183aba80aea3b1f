/*
 * Drives a real editor panel through setInputs calls, clicks and key presses, then checks its
 * widgets, the status texts it reports and the files on disk. The fixture builds the panel with a
 * recording widget in place of the web preview and collects status and error texts in lists. A
 * file is put under the agent's folder before setInputs names it, and the tests wait for the
 * controller to stop loading before they read the content.
 */
#include "ui/panes/agent_file_panel.h"

#include "models/file_io.h"
#include "models/timestamp.h"
#include "pane_test.h"
#include "services/config/app_paths.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Stands in for the web preview: remembers its inputs.
class RecordingPreview final : public QWidget
{
public:
    QString path;
    // Starts at -1 so that the 0 passed with the first update can be told from no update at all.
    int reloadCounter = -1;
    QString agentFolder;
};

class AgentFilePanelTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        agent =
            std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::fromMillisSinceEpoch(0, true));
    }

    AgentFilePanel *makePanel()
    {
        auto *panel = new AgentFilePanel(
            AppPaths::instance(), [this](const QString &m) { statuses.append(m); },
            [this](const QString &m) { errors.append(m); },
            [] {
                // The preview is handed over as a widget plus a function that feeds it. The
                // function keeps a plain pointer, so it may be called only while the widget lives.
                auto *preview = new RecordingPreview;
                return FilePreview{
                    preview, [preview](const QString &path, int counter, const QString &folder) {
                        preview->path = path;
                        preview->reloadCounter = counter;
                        preview->agentFolder = folder;
                    }};
            });
        panel->resize(900, 600);
        panel->show();
        panel->activateWindow();
        // Focus checks need an active window. This is an EXPECT because an ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
        return panel;
    }

    static bool loaded(AgentFilePanel *panel)
    {
        return test::waitUntil([panel] { return !panel->controller().isLoading(); });
    }

    std::shared_ptr<Agent> agent;
    QStringList statuses;
    QStringList errors;
};

TEST_F(AgentFilePanelTest, ShowsItsStatesAndTexts)
{
    AgentFilePanel *panel = makePanel();
    // The missing agent outranks the file name: with a null agent and notes.txt together, the
    // panel asks for an agent.
    panel->setInputs(nullptr, u"notes.txt"_s, QString(), 0, nullptr);
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to edit files"_s);
    panel->setInputs(agent, QString(), u"  "_s, 0, nullptr);
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->placeholder()->text(), u"Select a file to edit"_s);

    putUnderAgents(u"a1/files/notes.txt"_s, u"first line"_s);
    // The second argument is a name inside the files folder and the third a path from the agent's
    // folder: notes.txt here and ./files/report.HTM below both lead to files under a1/files.
    panel->setInputs(agent, u"notes.txt"_s, QString(), 0, nullptr);
    ASSERT_TRUE(loaded(panel));
    EXPECT_FALSE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->title()->text(), u"./files/notes.txt"_s);
    EXPECT_EQ(panel->title()->toolTip(), u"./files/notes.txt"_s);
    EXPECT_EQ(panel->subtitle()->text(), u"Workspace file under ./files"_s);
    EXPECT_FALSE(panel->modeSwitch()->isVisible());
    EXPECT_EQ(panel->shownPage(), panel->editor());
    EXPECT_EQ(panel->editor()->toPlainText(), u"first line"_s);
    EXPECT_EQ(panel->editor()->placeholderText(), u"Edit file content here..."_s);
    EXPECT_TRUE(QFontInfo(panel->editor()->font()).fixedPitch());
    EXPECT_FALSE(panel->editor()->isReadOnly());
    EXPECT_FALSE(panel->partNotice()->isVisible());
    // A file opened by the user takes the focus for typing.
    EXPECT_TRUE(panel->editor()->hasFocus());

    // An HTML file opens in preview; the switch shows the source and keeps the text.
    putUnderAgents(u"a1/files/report.HTM"_s, u"<h1>Sales</h1>"_s);
    panel->setInputs(agent, QString(), u"./files/report.HTM"_s, 0, nullptr);
    ASSERT_TRUE(loaded(panel));
    EXPECT_TRUE(panel->modeSwitch()->isVisible());
    EXPECT_EQ(panel->modeSwitch()->selectedIndex(), 0);
    EXPECT_EQ(panel->modeSwitch()->segment(0)->text(), u"Preview"_s);
    EXPECT_EQ(panel->modeSwitch()->segment(1)->text(), u"Source"_s);
    auto *preview = static_cast<RecordingPreview *>(panel->preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(panel->shownPage(), preview->parentWidget());
    EXPECT_EQ(preview->path, underAgents(u"a1/files/report.HTM"_s));
    EXPECT_EQ(preview->reloadCounter, 0);
    EXPECT_EQ(preview->agentFolder, underAgents(u"a1"_s));
    QTest::mouseClick(panel->modeSwitch()->segment(1), Qt::LeftButton);
    EXPECT_EQ(panel->shownPage(), panel->editor());
    EXPECT_EQ(panel->editor()->toPlainText(), u"<h1>Sales</h1>"_s);
    panel->editor()->setPlainText(u"<h1>Sales 2</h1>"_s);
    QTest::mouseClick(panel->modeSwitch()->segment(0), Qt::LeftButton);
    EXPECT_EQ(panel->shownPage(), preview->parentWidget());
    // Save writes the hidden editor's text and reloads the preview.
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses.last(), u"Saved ./files/report.HTM"_s);
    EXPECT_EQ(preview->reloadCounter, 1);
    EXPECT_EQ(readUnderAgents(u"a1/files/report.HTM"_s), u"<h1>Sales 2</h1>"_s);

    // A refused name shows why, centred, and cannot be saved.
    panel->setInputs(agent, u"../agent.json"_s, QString(), 0, nullptr);
    ASSERT_TRUE(loaded(panel));
    EXPECT_EQ(panel->shownPage(), panel->errorLabel());
    EXPECT_EQ(panel->errorLabel()->text(),
              u"Cannot open ./files/../agent.json: Invalid argument(s): Invalid filename: "
              "../agent.json"_s);
    EXPECT_FALSE(panel->saveButton()->isEnabled());
}

TEST_F(AgentFilePanelTest, SaveIsDisabledWhileLoadingAndSavingAndRunsOnCtrlS)
{
    AgentFilePanel *panel = makePanel();
    // Builds valid JSON of 80,004 bytes: the opening bracket, 10,000 objects of 8 bytes with their
    // commas, and a closing {}] that gives the last comma an element to follow it. That is well
    // below the 2 MB limit for editing.
    QByteArray json = "[";
    for (int i = 0; i < 10000; ++i) {
        json += "{\"n\":1},";
    }
    json += "{}]";
    putUnderAgents(u"a1/files/big.json"_s, json);
    panel->setInputs(agent, u"big.json"_s, QString(), 0, nullptr);
    // No event loop has run since setInputs, so the loading state must be set inside that call.
    EXPECT_TRUE(panel->controller().isLoading());
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_EQ(panel->shownPage(), panel->loadingRing()->parentWidget());
    ASSERT_TRUE(loaded(panel));
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    EXPECT_TRUE(panel->editor()->toPlainText().startsWith(u"[\n  {\n    \"n\": 1\n  },"_s));

    QList<bool> enabledWhileSaving;
    QList<bool> busyWhileSaving;
    // A save may begin and end within one wait, so the button is sampled on each change signal
    // sent during the save instead of being read afterwards.
    QObject::connect(&panel->controller(), &AgentFilePanelController::changed, panel, [&] {
        if (panel->controller().isSaving()) {
            enabledWhileSaving.append(panel->saveButton()->isEnabled());
            busyWhileSaving.append(panel->saveButton()->isBusy());
        }
    });
    panel->editor()->setPlainText(u"{\"saved\":true}"_s);
    panel->editor()->setFocus();
    QTest::keyClick(panel->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses, QStringList{u"Saved big.json"_s});
    // Saving lays the JSON out again, in the editor as well as on disk, so the one line typed
    // above becomes three.
    EXPECT_EQ(panel->editor()->toPlainText(), u"{\n  \"saved\": true\n}"_s);
    EXPECT_EQ(readUnderAgents(u"a1/files/big.json"_s), u"{\n  \"saved\": true\n}"_s);
    // Without a sample, both checks below would pass on an empty list.
    ASSERT_FALSE(enabledWhileSaving.isEmpty());
    EXPECT_FALSE(enabledWhileSaving.contains(true));
    EXPECT_FALSE(busyWhileSaving.contains(false));
    EXPECT_TRUE(panel->saveButton()->isEnabled());
    EXPECT_FALSE(panel->saveButton()->isBusy());
}

TEST_F(AgentFilePanelTest, ALargeFileIsReadPartByPart)
{
    QByteArray bytes;
    // 31,458 lines of 100 bytes make 3,145,800 bytes, just over 3 MB and so above the 2 MB limit.
    // The letter changes from line to line, so the parts differ: part 2 starts at line index 2621,
    // and 2621 % 26 is 21, the letter v.
    for (int i = 0; i < 31458; ++i) {
        bytes += QByteArray(99, char('a' + i % 26)) + '\n';
    }
    putUnderAgents(u"a1/logs/big.log"_s, bytes);
    AgentFilePanel *panel = makePanel();
    panel->setInputs(agent, QString(), u"./logs/big.log"_s, 0, nullptr);
    ASSERT_TRUE(loaded(panel));
    EXPECT_EQ(panel->subtitle()->text(), u"Workspace log under ./logs"_s);
    EXPECT_TRUE(panel->partNotice()->isVisible());
    // A full part holds 262,100 bytes, or 2621 whole lines. Twelve of them cover 3,145,200 bytes,
    // and the last 600 need a thirteenth.
    EXPECT_EQ(panel->partNotice()->text(), u"Large file (3.0 MB): read-only, part 1 of 13."_s);
    EXPECT_TRUE(panel->editor()->isReadOnly());
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_EQ(panel->saveButton()->toolTip(), u"Files larger than 2 MB are read-only here."_s);
    EXPECT_FALSE(panel->previousPart()->isEnabled());
    EXPECT_EQ(panel->editor()->toPlainText(), QString::fromLatin1(bytes.left(262100)));

    QTest::mouseClick(panel->nextPart(), Qt::LeftButton);
    EXPECT_EQ(panel->partNotice()->text(), u"Large file (3.0 MB): read-only, part 2 of 13."_s);
    EXPECT_EQ(panel->editor()->toPlainText(), QString::fromLatin1(bytes.mid(262100, 262100)));
    panel->editor()->setFocus();
    QTest::keyClick(panel->editor(), Qt::Key_Right, Qt::AltModifier);
    // partIndex counts from 0 while the notice counts from 1, so 2 is part 3. The three steps back
    // then give 1, 0 and again 0, as the first part is the end.
    EXPECT_EQ(panel->controller().partIndex(), 2);
    QTest::keyClick(panel->editor(), Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(panel->editor(), Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(panel->editor(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(panel->controller().partIndex(), 0);
    // The shortcut must respect read-only as the button does; a save here could replace the whole
    // file with the one part in the editor.
    QTest::keyClick(panel->editor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(FileIo::readBytes(underAgents(u"a1/logs/big.log"_s)), bytes);
}

TEST_F(AgentFilePanelTest, TheSwitchAndSaveComeBeforeTheEditorInTheFocusOrder)
{
    putUnderAgents(u"a1/files/page.html"_s, u"<p>x</p>"_s);
    AgentFilePanel *panel = makePanel();
    panel->setInputs(agent, u"page.html"_s, QString(), 0, nullptr);
    ASSERT_TRUE(loaded(panel));
    QTest::mouseClick(panel->modeSwitch()->segment(1), Qt::LeftButton);
    // The switch is one stop (its segments share it, as a radio group does), then Save, then
    // the editor.
    panel->modeSwitch()->segment(1)->setFocus();
    QList<QWidget *> order;
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget());
    }
    // The outer parentheses keep the macro from taking the comma in the list as one between its
    // own arguments.
    EXPECT_EQ(order, (QList<QWidget *>{panel->saveButton(), panel->editor()}));
}

} // namespace
} // namespace tovrin::ui
