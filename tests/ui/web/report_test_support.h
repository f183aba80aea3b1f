#pragma once

#include "models/html_report_message.h"
#include "models/message.h"
#include "pane_test.h"
#include "recording_opener.h"
#include "report_messages.h"
#include "services/system/external_url_service.h"
#include "ui/run_console/console_card_factory.h"
#include "ui/web/report_cards.h"
#include "ui/web/report_web_view.h"
#include "wait.h"

#include <QImage>
#include <QStringList>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <optional>

namespace tovrin::test {

// Runs script in the application's own script world of page (page scripts may be off) and
// gives its result, none when it did not answer in time.
inline std::optional<QVariant> runInPage(QWebEnginePage *page, const QString &script)
{
    std::optional<QVariant> result;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                        [&result](const QVariant &value) { result = value; });
    if (!waitUntil([&] { return result.has_value(); })) {
        return std::nullopt;
    }
    return result;
}

inline bool waitForLaidOut(ui::ReportWebView *view)
{
    return view
           && waitUntil([view] { return view->isLaidOut() && view->isVisible(); },
                        std::chrono::seconds(30));
}

// True once the view's picture shows its document down to its last 24 pixel rows (a frame drawn at
// the view's final height).
inline bool drawsSomething(ui::ReportWebView *view)
{
    const QImage image = view->grab().toImage();
    if (image.isNull()) {
        return false;
    }
    const QRgb first = image.pixel(0, 0);
    int differing = 0;
    for (int y = std::max(0, image.height() - 24); y < image.height(); ++y) {
        for (int x = 0; x < image.width(); x += 2) {
            differing += image.pixel(x, y) != first ? 1 : 0;
        }
    }
    return differing > 10;
}

// Pane tests of web views (report cards, agent pages) whose links reach a recording opener.
class WebViewsTest : public PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_urls.emplace(std::make_unique<RecordingOpener>(&m_opened));
        m_cards.emplace(*m_urls);
        m_links.emplace(*m_urls);
    }
    void TearDown() override
    {
        m_links.reset();
        m_cards.reset();
        m_urls.reset();
        PaneTest::TearDown();
    }

    ui::ConsoleCardFactory cardFactory()
    {
        ui::ConsoleCardFactory factory;
        m_cards->registerIn(factory);
        return factory;
    }

    // What links asked the browser to open.
    QStringList m_opened;
    std::optional<ExternalUrlService> m_urls;
    std::optional<ui::ReportCards> m_cards;
    std::optional<ui::ExternalLinkOpener> m_links;
};

} // namespace tovrin::test
