/*
 * Runs a node script as a child process and talks to it over loopback HTTP. The constructor blocks
 * until the child has announced itself on standard output or twenty seconds have passed, and
 * `started` records which, so it has to be checked before the rest is used. config() points a
 * client at the server's /mcp path, while control() and received() write to and read from /control
 * through one shared network manager.
 */
#pragma once

#include "../mcp/mcp_service_test_support.h"
#include "models/json_support.h"
#include "services/http_exchange.h"
#include "test_paths.h"
#include "wait.h"

#include <QNetworkAccessManager>
#include <QProcess>

#include <nlohmann/json.hpp>

namespace tovrin::test {

// The OAuth-protected server, started with node on a free loopback port.
class OAuthServerProcess final
{
public:
    OAuthServerProcess()
        : m_port(freeLoopbackPort())
    {
        m_process.setProgram(QStringLiteral("node"));
        m_process.setArguments(
            {QStringLiteral(TOVRIN_MCP_OAUTH_SERVER_PATH), QString::number(m_port)});
        // Errors from the script go straight to the test's own error stream; standard output stays
        // piped because the wait below reads it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        started = waitUntil(
            [this] {
                // Output may arrive in pieces, so it is accumulated; a word split over two reads
                // is still found.
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("listening");
            },
            std::chrono::seconds(20));
    }
    ~OAuthServerProcess()
    {
        // The wait lets the child end before the QProcess member is destroyed, which would
        // otherwise happen with a running process.
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    McpServerConfig config(const QString &id) const
    {
        McpServerConfig config;
        config.serverId = id;
        config.name = id;
        config.transport = QStringLiteral("streamable-http");
        config.url = baseUrl() + QStringLiteral("/mcp");
        config.timeoutSeconds = 10;
        return config;
    }

    // Sets the fixture's switches.
    QCoro::Task<> control(Json settings)
    {
        QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/control")));
        request.setRawHeader("Content-Type", "application/json");
        QCoro::Task<HttpExchange::Reply> sending =
            HttpExchange::send(m_network, request, "POST", dumpCompactUtf8(settings));
        co_await std::move(sending);
    }
    // What the fixture's endpoints received.
    QCoro::Task<Json> received()
    {
        QCoro::Task<HttpExchange::Reply> sending = HttpExchange::send(
            m_network, QNetworkRequest(QUrl(baseUrl() + QStringLiteral("/control"))), "GET");
        const HttpExchange::Reply reply = co_await std::move(sending);
        co_return parseJson(reply.body);
    }

    bool started = false;

private:
    quint16 m_port = 0;
    QProcess m_process;
    QByteArray m_output;
    QNetworkAccessManager m_network;
};

} // namespace tovrin::test
