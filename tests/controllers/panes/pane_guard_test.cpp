#include "controllers/panes/pane_guard.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// A pane stand-in whose load awaits a timer and then writes what it loaded.
class FakePane final : public QObject
{
public:
    QString agentId = u"a1"_s;
    QString loaded;
    int writes = 0;

    QCoro::Task<> load()
    {
        const PaneGuard guard(this, agentId, [this] { return agentId; });
        QTimer timer;
        timer.start(std::chrono::milliseconds(20));
        co_await timer;
        if (!guard) {
            co_return;
        }
        loaded = agentId;
        ++writes;
    }
};

QCoro::Task<> loadThen(FakePane *pane, std::function<void()> meanwhile)
{
    QCoro::Task<> task = pane->load();
    meanwhile();
    co_await task;
}

TEST(PaneGuardTest, AResumedCoroutineTouchesNothingOfAGoneOrSwitchedPane)
{
    FakePane kept;
    QCoro::waitFor(loadThen(&kept, [] {}));
    EXPECT_EQ(kept.writes, 1);

    FakePane switched;
    QCoro::waitFor(loadThen(&switched, [&] { switched.agentId = u"a2"_s; }));
    EXPECT_EQ(switched.writes, 0);

    // The pane is deleted while its load waits; the guard sees it gone before any member.
    auto *deleted = new FakePane;
    QCoro::waitFor(loadThen(deleted, [&] { delete deleted; }));
    SUCCEED();

    QObject plain;
    const PaneGuard existence(&plain);
    EXPECT_TRUE(existence.holds());
}

} // namespace
} // namespace tovrin
