/*
 * Drives the loopback listener of the OAuth sign-in over real TCP sockets, so that partial
 * requests, silent connections and closing without an answer can be tested. Each test opens a
 * listener, connects to the port in its redirect URI and compares the raw bytes that come back.
 * The parameters of the redirect are then read through waitForResult, which tells a passed time
 * limit (no value) from a closed listener (an empty map).
 */
#include "services/mcp/mcp_oauth_callback.h"

#include "coro_test.h"
#include "log_capture.h"
#include "mcp_oauth_test_support.h"
#include "test_environment.h"
#include "wait.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

// A browser connection to the listener, byte by byte: what it sent, what came back, and whether
// the listener closed it.
class RawConnection final
{
public:
    // The handlers capture this, so the object has to stay where it was built. Connecting only
    // starts here; bytes sent before it completes wait in the socket's buffer.
    explicit RawConnection(const McpOAuthCallback &callback)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead,
                         [this] { received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost,
                               quint16(QUrl(callback.redirectUri()).port()));
    }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    QCoro::Task<bool> written()
    {
        // An empty buffer means the bytes went to the system, so the next send is a separate
        // write.
        return test::waitUntilAsync([this] { return m_socket.bytesToWrite() == 0; });
    }
    QCoro::Task<bool> answered()
    {
        // Waits for the close, not for bytes, so a connection dropped without a reply counts too.
        // Tests therefore check received afterwards.
        return test::waitUntilAsync([this] { return closed; });
    }
    // Needs a complete header in received, since the body is what follows the first empty line.
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }

    // Declared before the socket and so destroyed after it: a disconnected signal sent while the
    // socket is destroyed still finds both members alive.
    QByteArray received;
    bool closed = false;

private:
    QTcpSocket m_socket;
};

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

using McpOAuthCallbackTest = test::TestEnvironment;

CORO_TEST_F(McpOAuthCallbackTest, AnswersEachRequestUntilTheCallbackArrives)
{
    test::LogCapture log;
    const std::unique_ptr<McpOAuthCallback> callback = McpOAuthCallback::listen();
    EXPECT_TRUE(callback->redirectUri().startsWith(u"http://127.0.0.1:"_s));
    EXPECT_TRUE(callback->redirectUri().endsWith(u"/callback"_s));
    EXPECT_NE(QUrl(callback->redirectUri()).port(), 0);

    // A speculative connection that never sends a byte holds up nothing.
    RawConnection idle(*callback);

    RawConnection icon(*callback);
    icon.send(get("/favicon.ico"));
    CO_ASSERT_TRUE(co_await icon.answered());
    EXPECT_TRUE(icon.received.startsWith("HTTP/1.1 404 "));
    EXPECT_TRUE(icon.received.contains("Content-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_EQ(icon.body(), "OAuth callback not found.");

    // The path matches with its trailing slash, but a state without a code or an error does not
    // end the wait.
    RawConnection early(*callback);
    early.send(get("/callback/?state=s"));
    CO_ASSERT_TRUE(co_await early.answered());
    EXPECT_TRUE(early.received.startsWith("HTTP/1.1 200 "));
    EXPECT_TRUE(early.received.contains("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_EQ(early.body(), "<html><body><h1>Waiting for sign-in</h1><p>You can close this tab "
                            "if another sign-in tab is still open.</p></body></html>");

    // The request arrives in pieces; values are form-decoded and the first of a name counts.
    RawConnection redirect(*callback);
    // Decoded, a+b%2Bc%26d is "a b+c&d" and x%3D is "x=". The second state is dropped, and flag,
    // cut in two by the pieces and without an equals sign, gets an empty value.
    redirect.send("GET /callback/?code=a+b%2Bc%26d&state=x%3D&state=y&fl");
    CO_ASSERT_TRUE(co_await redirect.written());
    redirect.send("ag HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    CO_ASSERT_TRUE(co_await redirect.answered());
    EXPECT_EQ(redirect.body(), "<html><body><h1>Sign-in complete</h1><p>You can return to "
                               "TovrinAI.</p></body></html>");
    // The redirect was answered before this call, so the result has to be kept until someone waits
    // for it.
    const std::optional<McpOAuthCallback::Parameters> result =
        co_await callback->waitForResult(10s);
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (McpOAuthCallback::Parameters{
                           {u"code"_s, u"a b+c&d"_s}, {u"state"_s, u"x="_s}, {u"flag"_s, u""_s}}));
    EXPECT_FALSE(idle.closed);

    // Once the result is in, later requests are not served.
    RawConnection late(*callback);
    late.send(get("/callback?code=again"));
    CO_ASSERT_TRUE(co_await late.answered());
    EXPECT_TRUE(late.received.isEmpty());

    // The log lines give the path without its trailing slash and the names of the parameters,
    // repeated ones included, but not their values.
    EXPECT_TRUE(log.contains(u"MCP OAuth loopback request: path=/favicon.ico keys="_s));
    EXPECT_TRUE(log.contains(u"MCP OAuth loopback request: path=/callback keys=state"_s));
    EXPECT_TRUE(log.contains(
        u"MCP OAuth loopback request: path=/callback keys=code, state, state, flag"_s));

    // The idle connection outlived the result; closing the listener is what ends it.
    callback->close();
    CO_ASSERT_TRUE(co_await idle.answered());
    EXPECT_TRUE(test::refusesConnections(callback->redirectUri()));
    EXPECT_FALSE(log.anyContains(u"already closed"_s));
}

CORO_TEST_F(McpOAuthCallbackTest, RequestsAreBoundedInSizeAndTime)
{
    const std::unique_ptr<McpOAuthCallback> callback =
        McpOAuthCallback::listen({.maxRequestBytes = 1024, .requestTime = 300ms});

    RawConnection large(*callback);
    // With 2019 bytes and no line end, the request passes the 1024 limit before its first line is
    // complete, and is refused without waiting for the rest.
    large.send("GET /callback?code=" + QByteArray(2000, 'x'));
    CO_ASSERT_TRUE(co_await large.answered());
    EXPECT_TRUE(large.received.startsWith("HTTP/1.1 431 "));

    RawConnection slow(*callback);
    // The empty line that ends the header is missing, so the 300 ms limit closes the connection,
    // here without an answer.
    slow.send("GET /callback?code=c HTTP/1.1\r\n");
    CO_ASSERT_TRUE(co_await slow.answered());
    EXPECT_TRUE(slow.received.isEmpty());

    // Neither ended the wait; a limit that passes gives none and leaves the listener open.
    EXPECT_EQ(co_await callback->waitForResult(50ms), std::nullopt);
    // An error parameter ends the wait just as a code does.
    RawConnection next(*callback);
    next.send(get("/callback?error=access_denied"));
    CO_ASSERT_TRUE(co_await next.answered());
    EXPECT_TRUE(next.body().contains("Sign-in complete"));
    const std::optional<McpOAuthCallback::Parameters> result =
        co_await callback->waitForResult(10s);
    EXPECT_EQ(result, (McpOAuthCallback::Parameters{{u"error"_s, u"access_denied"_s}}));
}

CORO_TEST_F(McpOAuthCallbackTest, ClosingEndsAWaitWithAnEmptyMapAndActsOnce)
{
    test::LogCapture log;
    const std::unique_ptr<McpOAuthCallback> callback = McpOAuthCallback::listen();
    RawConnection open(*callback);
    // Fires while the wait below is pending, which must then end long before its 10 s.
    QTimer::singleShot(20ms, callback.get(), [&callback] { callback->close(); });
    const std::optional<McpOAuthCallback::Parameters> result =
        co_await callback->waitForResult(10s);
    // An empty map, not a missing value, which would mean that the time ran out.
    EXPECT_EQ(result, McpOAuthCallback::Parameters());
    EXPECT_TRUE(callback->isClosed());
    CO_ASSERT_TRUE(co_await open.answered());
    // A second close changes nothing, and a wait begun after it still gives the empty map.
    callback->close();
    EXPECT_TRUE(test::refusesConnections(callback->redirectUri()));
    EXPECT_EQ(co_await callback->waitForResult(10s), McpOAuthCallback::Parameters());
    EXPECT_FALSE(log.anyContains(u"already closed"_s));
}

} // namespace
} // namespace tovrin
