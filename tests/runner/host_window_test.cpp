/*
 * Drives the main window through a table of C-style functions, each taking the table's context,
 * and checks the window's real state and what it reports back. Reports go to plain callbacks with
 * a user data pointer, here a Recorded, which the tests compare. Hand-overs enter at the window
 * itself and leave through the callback, waiting inside while none is set.
 */
#include "runner/host_window.h"

#include "runner/main_window_frame.h"
#include "wait.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

struct Recorded
{
    std::vector<int> maximized;
    std::vector<std::vector<std::string>> handOvers;
};

void recordMaximized(void *userData, int maximized)
{
    static_cast<Recorded *>(userData)->maximized.push_back(maximized);
}

// Copies the strings during the call, so nothing depends on how long the caller keeps the array. A
// count of 0 adds an empty list.
void recordHandOver(void *userData, const char *const *arguments, int count)
{
    static_cast<Recorded *>(userData)->handOvers.emplace_back(arguments, arguments + count);
}

class HostWindowTest : public testing::Test
{
protected:
    HostWindow m_window;
    // Built from the address of m_window, so it has to be declared after it.
    WindowFrameApi m_frame = MainWindowFrame::functionsFor(&m_window);
    Recorded m_recorded;
};

TEST_F(HostWindowTest, MinimisesMaximisesAndRestoresThroughTheTable)
{
    m_frame.setMaximizedCallback(m_frame.context, &recordMaximized, &m_recorded);
    m_frame.show(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_window.isVisible(); }));
    EXPECT_EQ(m_frame.isMaximized(m_frame.context), 0);

    m_frame.toggleMaximized(m_frame.context);
    // The window system may apply the change later, so the state is polled. The next toggle
    // depends on it having arrived.
    ASSERT_TRUE(waitUntil([this] { return m_frame.isMaximized(m_frame.context) == 1; }));
    m_frame.toggleMaximized(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_frame.isMaximized(m_frame.context) == 0; }));
    // One report for each change, without one for the initial state or for showing the window.
    EXPECT_EQ(m_recorded.maximized, (std::vector<int>{1, 0}));

    m_frame.minimize(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_window.isMinimized(); }));
    // Minimising is no change of the maximised state.
    EXPECT_EQ(m_recorded.maximized.size(), 2u);

    // A null callback ends the reports: the window still maximises below, but the count stays at
    // 2.
    m_frame.setMaximizedCallback(m_frame.context, nullptr, nullptr);
    m_frame.toggleMaximized(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_window.isMaximized(); }));
    EXPECT_EQ(m_recorded.maximized.size(), 2u);
}

TEST_F(HostWindowTest, HandOversWaitForTheCallbackAndBringTheWindowBack)
{
    m_frame.show(m_frame.context);
    m_frame.minimize(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_window.isMinimized(); }));

    // No callback is set yet, so this one is kept, but the window comes back at once.
    m_window.receiveHandOver({{"tovrinai://one"}, ""});
    EXPECT_FALSE(m_window.isMinimized());
    EXPECT_TRUE(m_window.isVisible());
    m_window.receiveHandOver({{}, "token"});

    m_frame.setHandOverCallback(m_frame.context, &recordHandOver, &m_recorded);
    // Setting the callback delivers what was waiting straight away and in order, including the
    // hand-over without arguments.
    EXPECT_EQ(m_recorded.handOvers,
              (std::vector<std::vector<std::string>>{{"tovrinai://one"}, {}}));
    m_window.receiveHandOver({{"a", "b"}, ""});
    EXPECT_EQ(m_recorded.handOvers.size(), 3u);
    EXPECT_EQ(m_recorded.handOvers.back(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HostWindowTest, AHandOverDoesNotShowAWindowTheApplicationKeepsHidden)
{
    // Unlike the minimised window above, this one was not shown before, and a hand-over does not
    // change that.
    m_window.receiveHandOver({{"x"}, ""});
    EXPECT_FALSE(m_window.isVisible());
}

TEST_F(HostWindowTest, TheCustomFrameDropsTheSystemFrameAlsoFromAShownWindow)
{
    m_frame.show(m_frame.context);
    ASSERT_TRUE(waitUntil([this] { return m_window.isVisible(); }));
    EXPECT_FALSE(m_window.windowFlags().testFlag(Qt::FramelessWindowHint));
    m_frame.useCustomFrame(m_frame.context);
    EXPECT_TRUE(m_window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Changing the frame of a shown window must not leave it hidden.
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_TRUE(m_window.hasCustomFrame());
}

TEST_F(HostWindowTest, WithoutAClaimReleaseAndRetakeFail)
{
    // This window was given no claim. The result 1 means failure here, whereas for isMaximized it
    // means yes.
    EXPECT_EQ(m_frame.releaseInstanceClaim(m_frame.context), 1);
    EXPECT_EQ(m_frame.retakeInstanceClaim(m_frame.context), 1);
}

} // namespace
} // namespace tovrin
