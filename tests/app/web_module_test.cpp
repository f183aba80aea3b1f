#include "app/web_module.h"

#include "app/web_panel_slot.h"
#include "log_capture.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/html_report_message.h"
#include "models/timestamp.h"
#include "pane_test.h"
#include "recording_opener.h"
#include "report_messages.h"
#include "services/system/external_url_service.h"
#include "test_paths.h"
#include "ui/run_console/console_card_body.h"
#include "ui/run_console/console_card_factory.h"
#include "ui/web_panels.h"
#include "wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::waitUntil;

// The web view inside a panel the module made, once it exists.
QWidget *webViewIn(QWidget *panel)
{
    for (QWidget *child : panel->findChildren<QWidget *>()) {
        if (child->inherits("QWebEngineView")) {
            return child;
        }
    }
    return nullptr;
}

// Whether the panel's web view shows the page's background colour over most of its area.
bool showsColour(QWidget *panel, const QColor &colour)
{
    QWidget *view = webViewIn(panel);
    if (!view || !view->isVisible()) {
        return false;
    }
    const QImage image = view->grab().toImage();
    int matching = 0;
    int all = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            ++all;
            matching += image.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    return all > 0 && matching > all / 2;
}

Message htmlReportMessage()
{
    return test::reportMessage(
        HtmlReportMessage::kType,
        test::htmlReport(u"<h1>Orders</h1><p>Twelve new orders this week.</p>"_s, u"Orders"_s)
            .toJson());
}

class WebModuleTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_urls.emplace(std::make_unique<test::RecordingOpener>(&m_opened));
        m_agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    }

    void TearDown() override
    {
        qDeleteAll(m_shown);
        m_urls.reset();
        PaneTest::TearDown();
    }

    // Shows a panel in a window of its own, deleted at the end of the test.
    QWidget *show(QWidget *panel)
    {
        panel->resize(640, 420);
        panel->show();
        m_shown.append(panel);
        return panel;
    }

    QStringList m_opened;
    std::optional<ExternalUrlService> m_urls;
    std::shared_ptr<Agent> m_agent;
    QList<QWidget *> m_shown;
};

TEST_F(WebModuleTest, TheBuiltModuleMakesEachWebPanelOnceOneIsShown)
{
    FileIo::writeTextAtomic(agentsRoot() + u"/a1/pages/summary.html"_s,
                            u"<html><body style=\"background: #3366cc\">Sales</body></html>"_s);
    FileIo::writeTextAtomic(agentsRoot() + u"/a1/files/chart.html"_s,
                            u"<html><body style=\"background: #cc6633\">Chart</body></html>"_s);
    auto module = std::make_shared<WebModule>(*m_urls, QString::fromUtf8(TOVRIN_WEB_MODULE_PATH));
    const ui::WebPanelMakers makers = WebModule::makers(module);
    ui::ConsoleCardFactory cards;
    makers.installReportsIn(cards);
    ASSERT_TRUE(cards.makes(ConsoleBodyKind::htmlReport));
    ASSERT_TRUE(cards.makes(ConsoleBodyKind::svgReport));

    // Until a panel has been painted, each is a slot and nothing is loaded; inputs handed to a
    // slot reach the panel made in it.
    auto *page = qobject_cast<WebPanelSlot *>(
        makers.pageViewer(PageTabContent{m_agent, u"summary"_s, 0}, nullptr));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(makers.pageViewer(PageTabContent{m_agent, u"summary"_s, 1}, page), page);
    const ui::FilePreview preview = makers.filePreview();
    auto *previewSlot = qobject_cast<WebPanelSlot *>(preview.widget);
    ASSERT_NE(previewSlot, nullptr);
    preview.setInputs(agentsRoot() + u"/a1/files/chart.html"_s, 0, agentsRoot() + u"/a1"_s);
    auto *report = qobject_cast<WebPanelSlot *>(
        cards.make(ConsoleBodyKind::htmlReport, htmlReportMessage(), ui::ConsoleCardContext{}));
    ASSERT_NE(report, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(module->isLoaded());

    // The first paint of one of them loads the module and fills them all.
    show(page);
    ASSERT_TRUE(waitUntil([&] { return page->panel() && report->panel(); }, 30s));
    EXPECT_TRUE(module->isLoaded());
    EXPECT_STREQ(page->panel()->metaObject()->className(), "tovrin::ui::AgentPageViewer");
    EXPECT_TRUE(waitUntil([&] { return showsColour(page, QColor(0x33, 0x66, 0xcc)); }, 30s));
    show(previewSlot);
    EXPECT_TRUE(waitUntil([&] { return showsColour(previewSlot, QColor(0xcc, 0x66, 0x33)); }, 30s));
    // A report card body is a card body of this program's own kind: the module shares the
    // program's classes instead of carrying copies of them.
    EXPECT_NE(qobject_cast<ui::ConsoleCardBody *>(report->panel()), nullptr);
    EXPECT_GT(report->heightForWidth(600), 1);

    // Once loaded, the panels are made at once.
    QWidget *direct = show(makers.pageViewer(PageTabContent{m_agent, u"summary"_s, 0}, nullptr));
    EXPECT_STREQ(direct->metaObject()->className(), "tovrin::ui::AgentPageViewer");
    QWidget *body =
        cards.make(ConsoleBodyKind::svgReport, htmlReportMessage(), ui::ConsoleCardContext{});
    // A message without that report makes no body.
    EXPECT_EQ(body, nullptr);
}

TEST_F(WebModuleTest, AModuleThatCannotBeLoadedShowsMessagesAndIsLoggedOnce)
{
    const QString notALibrary = tempFolder(u"broken"_s) + u"/libapp_web.so"_s;
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    file.close();
    for (const QString &path : {tempRoot() + u"/missing/app_web"_s, notALibrary}) {
        SCOPED_TRACE(path.toStdString());
        test::LogCapture log;
        auto module = std::make_shared<WebModule>(*m_urls, path);
        const ui::WebPanelMakers makers = WebModule::makers(module);

        auto *page = qobject_cast<WebPanelSlot *>(
            show(makers.pageViewer(PageTabContent{m_agent, u"summary"_s, 0}, nullptr)));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([&] { return page->isFilled(); }));
        auto *label = qobject_cast<QLabel *>(page->panel());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->objectName(), u"webPanelUnavailable"_s);
        EXPECT_TRUE(label->text().startsWith(u"Page \"summary\" cannot be shown"_s))
            << label->text().toStdString();
        EXPECT_EQ(makers.pageViewer(PageTabContent{m_agent, u"summary"_s, 1}, page), page);

        // Tried once: what is made later is made at once, and not logged again.
        const ui::FilePreview preview = makers.filePreview();
        auto *previewLabel = qobject_cast<QLabel *>(preview.widget);
        ASSERT_NE(previewLabel, nullptr);
        show(previewLabel);
        preview.setInputs(agentsRoot() + u"/a1/files/chart.html"_s, 1, agentsRoot() + u"/a1"_s);
        EXPECT_TRUE(previewLabel->text().startsWith(u"The preview cannot be shown"_s));
        auto *reportLabel = qobject_cast<QLabel *>(show(makers.reportCard(
            ConsoleBodyKind::htmlReport, htmlReportMessage(), ui::ConsoleCardContext{})));
        ASSERT_NE(reportLabel, nullptr);
        EXPECT_TRUE(reportLabel->text().startsWith(u"The report cannot be shown"_s));
        EXPECT_GT(reportLabel->heightForWidth(400), 0);

        EXPECT_FALSE(module->isLoaded());
        EXPECT_EQ(log.startingWith(u"The web view module could not be loaded:"_s).size(), 1)
            << log.messages().join(u'\n').toStdString();
    }
}

} // namespace
} // namespace tovrin
