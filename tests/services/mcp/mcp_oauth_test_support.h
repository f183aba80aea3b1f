#pragma once

#include "services/mcp/mcp_oauth_callback.h"
#include "services/mcp/mcp_oauth_service.h"
#include "wait.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Reaches the private steps of the OAuth service.
class McpOAuthServiceTestPeer
{
public:
    static std::unique_ptr<McpOAuthService> make(McpOAuthService::TimeLimits limits)
    {
        return std::unique_ptr<McpOAuthService>(new McpOAuthService(limits));
    }
    static QCoro::Task<McpOAuthService::Discovery> discover(McpOAuthService &service, QUrl resource,
                                                            QMap<QString, QString> headers = {})
    {
        return service.discover(std::move(resource), std::move(headers));
    }
    static QStringList candidates(const QString &resource)
    {
        QStringList texts;
        for (const QUrl &url :
             McpOAuthService::protectedResourceMetadataCandidates(QUrl(resource))) {
            texts.append(url.toString());
        }
        return texts;
    }
    static QStringList stringList(const Json &value) { return McpOAuthService::stringList(value); }
    static QCoro::Task<std::vector<McpOAuthGrant>> loadGrants(McpOAuthService &service)
    {
        return service.loadGrants();
    }
    static QCoro::Task<> openAuthorizationUrl(McpOAuthService &service, QUrl url)
    {
        return service.openAuthorizationUrl(std::move(url));
    }
};

namespace test {

// Whether connecting to the port of url fails: a closed listener.
inline bool refusesConnections(const QString &url)
{
    QTcpSocket socket;
    bool failed = false;
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&failed] { failed = true; });
    socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(url).port()));
    return waitUntil([&] { return failed; }, std::chrono::seconds(5));
}

// Stands in for the system browser: records each URL it is asked to open and requests it,
// following redirects (to the loopback listener), without waiting for the page.
class BrowserStandIn final
{
public:
    struct Page
    {
        QUrl url; // where the redirects ended
        int status = 0;
        QByteArray body;
    };

    McpOAuthService::UrlOpener opener()
    {
        return [this](QString url) {
            opened.append(url);
            if (visits) {
                visit(QUrl(url, QUrl::StrictMode));
            }
            return started();
        };
    }

    // Whether opened URLs are requested at all (a browser the user closed: no).
    bool visits = true;
    QStringList opened;
    QList<Page> pages;

private:
    static QCoro::Task<> started() { co_return; }

    void visit(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network->get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            pages.append({reply->url(),
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          reply->readAll()});
            reply->deleteLater();
        });
    }

    std::unique_ptr<QNetworkAccessManager> m_network = std::make_unique<QNetworkAccessManager>();
};

} // namespace test
} // namespace tovrin
