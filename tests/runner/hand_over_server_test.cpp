/*
 * Runs a real local socket server and checks that a silent client is disconnected after the read
 * limit, and that the server still takes a message from the next client. Complete messages reach
 * m_received through the callback given to the server.
 */
#include "runner/hand_over_server.h"

#include "log_capture.h"
#include "test_environment.h"
#include "wait.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using test::waitUntil;

class HandOverServerTest : public test::TestEnvironment
{
protected:
    std::vector<HandOverMessage> m_received;
};

TEST_F(HandOverServerTest, AConnectionThatSendsNothingIsDroppedAtTheTimeLimit)
{
    HandOverServer server(
        [this](const HandOverMessage &message) { m_received.push_back(message); });
    // Shortened before listening, so the idle client is held to 100 ms.
    server.setReadLimit(std::chrono::milliseconds(100));
    const QString name = tempRoot() + u"/s"_s;
    ASSERT_TRUE(server.listen(name)) << server.errorString().toStdString();
    // Capturing starts before the client connects, so the warning can't be missed.
    test::LogCapture log;

    QLocalSocket idle;
    idle.connectToServer(name);
    ASSERT_TRUE(idle.waitForConnected(5000));
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(log.contains(
        u"Dropped a hand-over from a later start: nothing complete within the time limit"_s))
        << log.messages().join(u'\n').toStdString();

    // A message split over several writes is put together again.
    QLocalSocket slow;
    slow.connectToServer(name);
    ASSERT_TRUE(slow.waitForConnected(5000));
    // Flushing sends the first half by itself. It has no line break, so the server has to keep it
    // until the rest arrives, within the same limit.
    slow.write("{\"arguments\":[\"a\"],");
    slow.flush();
    slow.write("\"activationToken\":\"t\"}\n");
    ASSERT_TRUE(waitUntil([&] { return m_received.size() == 1; }));
    EXPECT_EQ(m_received[0].arguments, std::vector<std::string>{"a"});
    EXPECT_EQ(m_received[0].activationToken, "t");
}

} // namespace
} // namespace tovrin
