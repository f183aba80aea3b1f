#include "ui/home/editor_panel.h"

#include "pane_test.h"
#include "ui/home/editor_tab_bar.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// A main screen stand-in: it records what the strip asks and builds panes the way the home
// screen does, keeping a pane that still fits.
class EditorPanelTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_panel = new EditorPanel;
        m_panel->resize(900, 400);
        m_panel->show();
    }

    EditorPanelInputs inputs(QStringList open, QString selected)
    {
        EditorPanelInputs in;
        in.openTabIds = std::move(open);
        in.selectedTabId = std::move(selected);
        in.openTab = [this](const QString &id) { m_opened.append(id); };
        in.closeTab = [this](const QString &id) { m_closed.append(id); };
        in.labelOf = [](const QString &id) {
            return id == u"planner"_s ? u"agent_workflow.md"_s : id;
        };
        in.iconOf = [](const QString &id) {
            return id == u"planner"_s ? EditorTabIcon::assignment : EditorTabIcon::plainFile;
        };
        in.tooltipOf = [](const QString &id) -> std::optional<QString> {
            if (id == u"instructions"_s) {
                return u"Standing behaviour"_s;
            }
            return std::nullopt;
        };
        in.contentOf = [this](const QString &id, QWidget *current) -> QWidget * {
            m_contentCalls.append(id);
            if (id == u"unknown"_s) {
                return nullptr;
            }
            if (current && current->objectName() == id) {
                return current;
            }
            auto *pane = new QLineEdit;
            pane->setObjectName(id);
            return pane;
        };
        return in;
    }

    int indexOf(const QString &id) const
    {
        EditorTabBar *bar = m_panel->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->idAt(i) == id) {
                return i;
            }
        }
        return -1;
    }

    EditorPanel *m_panel = nullptr;
    QStringList m_opened;
    QStringList m_closed;
    QStringList m_contentCalls;
};

TEST_F(EditorPanelTest, ShowsTheTabsInListOrderWithLabelsTooltipsAndCloseMarks)
{
    const QString longName = u"file:"_s + QString(40, u'n');
    m_panel->setInputs(
        inputs({u"planner"_s, u"instructions"_s, u"memory"_s, longName}, u"memory"_s));
    EditorTabBar *bar = m_panel->tabBar();
    ASSERT_EQ(bar->count(), 4);
    EXPECT_EQ(bar->objectName(), u"editor.tabs"_s);
    EXPECT_EQ(bar->idAt(0), u"planner"_s);
    EXPECT_EQ(bar->tabText(0), u"agent_workflow.md"_s);
    EXPECT_EQ(bar->tabText(3), longName.left(16) + u"..."_s + longName.right(15));
    EXPECT_EQ(bar->tabToolTip(3), longName);
    EXPECT_EQ(bar->tabToolTip(1), u"Standing behaviour"_s);
    EXPECT_EQ(bar->tabToolTip(2), QString());
    EXPECT_EQ(bar->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(bar->tabButton(0, QTabBar::LeftSide), nullptr);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NE(bar->tabButton(i, QTabBar::RightSide), nullptr) << i;
    }
    EXPECT_EQ(bar->currentIndex(), 2);
    for (int i = 0; i < bar->count(); ++i) {
        EXPECT_GE(bar->tabRect(i).width(), 140);
        EXPECT_LE(bar->tabRect(i).width(), 220);
        EXPECT_EQ(bar->tabRect(i).height(), bar->height());
    }

    // A missing selection highlights the planner; duplicates show as given; an empty list
    // shows the planner's content without a tab.
    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s, u"memory"_s}, u"gone"_s));
    EXPECT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->currentIndex(), 0);
    m_panel->setInputs(inputs({}, u"memory"_s));
    EXPECT_EQ(bar->count(), 0);
    EXPECT_EQ(m_contentCalls.last(), u"planner"_s);
}

TEST_F(EditorPanelTest, ClicksOnlyAskAndCloseMarksAndMiddleClicksClose)
{
    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s, u"file:a.md"_s}, u"planner"_s));
    EditorTabBar *bar = m_panel->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(m_opened, (QStringList{u"memory"_s, u"planner"_s}));
    EXPECT_EQ(bar->currentIndex(), 0); // the highlight waits for the next inputs

    auto *close = qobject_cast<QToolButton *>(bar->tabButton(2, QTabBar::RightSide));
    ASSERT_NE(close, nullptr);
    close->click();
    QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(1).center());
    QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(m_closed, (QStringList{u"file:a.md"_s, u"memory"_s}));
}

TEST_F(EditorPanelTest, AsksForContentOncePerUpdateAndKeepsAPaneThatComesBack)
{
    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s}, u"memory"_s));
    EXPECT_EQ(m_contentCalls, QStringList{u"memory"_s});
    auto *memory = qobject_cast<QLineEdit *>(m_panel->content());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->parentWidget()->objectName(), u"editor.content"_s);
    QTest::keyClicks(memory, u"typed"_s);

    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s}, u"memory"_s));
    EXPECT_EQ(m_contentCalls.size(), 2);
    EXPECT_EQ(m_panel->content(), memory);
    EXPECT_EQ(memory->text(), u"typed"_s);

    const QPointer<QWidget> old = memory;
    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s}, u"planner"_s));
    EXPECT_EQ(m_contentCalls.last(), u"planner"_s);
    EXPECT_EQ(m_panel->content()->objectName(), u"planner"_s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    m_panel->setInputs(inputs({u"planner"_s, u"unknown"_s}, u"unknown"_s));
    EXPECT_EQ(m_panel->content()->objectName(), u"editor.empty"_s);
}

TEST_F(EditorPanelTest, KeyboardShortcutsGoThroughTheCallbacks)
{
    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s, u"file:a.md"_s}, u"memory"_s));
    m_panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_panel));
    QWidget *pane = m_panel->content();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(m_opened, (QStringList{u"file:a.md"_s, u"planner"_s}));
    EXPECT_EQ(m_closed, QStringList{u"memory"_s});

    m_panel->setInputs(inputs({u"planner"_s, u"memory"_s}, u"planner"_s));
    m_panel->content()->setFocus();
    QTest::keyClick(m_panel->content(), Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(m_panel->content(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(m_closed, QStringList{u"memory"_s}); // the planner is never closed
    EXPECT_EQ(m_opened.last(), u"memory"_s);

    // Arrow keys on the focused strip ask for the neighbouring tab.
    m_panel->tabBar()->setFocus();
    QTest::keyClick(m_panel->tabBar(), Qt::Key_Right);
    EXPECT_EQ(m_opened.size(), 4);
    EXPECT_EQ(m_opened.last(), u"memory"_s);
}

TEST_F(EditorPanelTest, AVeryLowPaneKeepsItsCardAtHeightZero)
{
    m_panel->setInputs(inputs({u"planner"_s}, u"planner"_s));
    m_panel->resize(300, 5);
    QCoreApplication::processEvents();
    const QWidget *card = m_panel->tabBar()->parentWidget();
    EXPECT_EQ(card->height(), 0);
    EXPECT_EQ(card->y(), 6);
}

} // namespace
} // namespace tovrin::ui
