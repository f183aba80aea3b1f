#include "ui/web/external_link_opener.h"

#include "services/system/external_url_service.h"

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ExternalLinkOpener::ExternalLinkOpener(ExternalUrlService &urls)
    : m_urls(urls)
{
}

bool ExternalLinkOpener::opensExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

void ExternalLinkOpener::open(const QUrl &url)
{
    if (!opensExternally(url)) {
        return;
    }
    m_tasks.start(u"Opening a link"_s, m_urls.open(url.toString(QUrl::FullyEncoded)));
}

} // namespace tovrin::ui
