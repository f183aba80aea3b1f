/*
 * Tests the web view inside a report card with real pages: what a report may run, load and open,
 * how it takes on the theme, and how its height and scroll position follow the card. Most tests
 * build a card through show(), which returns once the document is laid out and the card has its
 * measured height, then query the page with evaluate(). Those queries run in the application's own
 * script world, so they work although the report's scripts do not. Clicked links pass through the
 * fixture's link handling into m_opened. Views return to a shared pool when their card is deleted,
 * so a later card can receive a page that has already shown another report.
 */
#include "ui/web/report_web_view.h"

#include "controllers/app_themes.h"
#include "fake_http_server.h"
#include "pane_test.h"
#include "report_test_support.h"
#include "services/system/external_url_service.h"
#include "ui/run_console/report_default_styles.h"
#include "ui/web/html_report_renderer.h"
#include "ui/web/report_cards.h"
#include "ui/web/report_web_engine.h"
#include "ui/web/report_web_page.h"
#include "ui/widgets/theme_roles.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::runInPage;

class ReportWebViewTest : public test::WebViewsTest
{
protected:
    // A shown card of html, its document laid out.
    HtmlReportRenderer *show(const QString &html, int width = 600)
    {
        auto *card = new HtmlReportRenderer(test::htmlReport(html),
                                            [this](const QUrl &url) { m_cards->openLink(url); });
        card->resize(width, card->heightForWidth(width));
        card->show();
        EXPECT_TRUE(test::waitForLaidOut(card->webView()));
        // The document's height is known only now. The first resize used an estimate, and tests
        // that compare heights need the real one.
        card->resize(width, card->heightForWidth(width));
        return card;
    }

    QString evaluate(ReportWebView *view, const QString &script)
    {
        return runInPage(view->page(), script).value_or(QVariant()).toString();
    }

    // Clicks the element the selector finds, at its centre.
    void click(ReportWebView *view, const QString &selector)
    {
        // The rectangle is relative to the visible page, so its centre serves as a widget position
        // at a zoom of 1: left 10 and width 40 give x = 30. If the selector finds nothing, the
        // script throws and the answer is empty. Splitting that gives one piece, and the size
        // check stops the click.
        const QString rect = evaluate(
            view,
            u"(() => { const r = document.querySelector('%1').getBoundingClientRect();"
            " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);"
            " })()"_s.arg(selector));
        const QStringList xy = rect.split(u',');
        ASSERT_EQ(xy.size(), 2) << rect.toStdString();
        // Qt WebEngine takes mouse input in a child widget that it sets as the view's focus proxy.
        // A click sent to the view itself may not reach the page.
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(xy[0].toInt(), xy[1].toInt()));
    }
};

TEST_F(ReportWebViewTest, PageScriptsDoNotRun)
{
    // Tries both ways a report could bring script: a script element, and an inline handler that
    // fires because the image source does not load.
    HtmlReportRenderer *card =
        show(u"<p id=\"t\">original</p><script>document.getElementById('t').textContent = "
             "'changed';</script><img src=\"x\" onerror=\"document.body.dataset.ran = 1\">"_s);
    ReportWebView *view = card->webView();
    EXPECT_EQ(evaluate(view, u"document.getElementById('t').textContent"_s), u"original"_s);
    EXPECT_EQ(evaluate(view, u"String(document.body.dataset.ran)"_s), u"undefined"_s);
}

TEST_F(ReportWebViewTest, NoRequestLeavesForRemoteAssets)
{
    test::FakeHttpServer server;
    // The server answers every path, so a request that got out would be recorded instead of
    // failing unnoticed.
    server.onAny([](const test::RecordedRequest &) { return test::FakeResponse::text("x"); });
    const QString base = server.baseUrl();
    // Covers a stylesheet link, a CSS import, a CSS background and an image element. One arg()
    // call fills in every %1.
    const QString html =
        u"<link rel=\"stylesheet\" href=\"%1/sheet.css\">"
        "<style>@import url(\"%1/import.css\"); .b { background-image: url(\"%1/bg.png\"); "
        "}</style>"
        "<div class=\"b\">styled</div><img src=\"%1/pic.png\" width=\"10\" height=\"10\">"
        "<img id=\"inline\" src=\"data:image/gif;base64,"
        "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\">"_s.arg(base);
    HtmlReportRenderer *card = show(html);
    ReportWebView *view = card->webView();
    // Inline data still loads; everything else was refused before it left the machine.
    EXPECT_EQ(evaluate(view, u"String(document.getElementById('inline').naturalWidth)"_s), u"1"_s);
    // naturalWidth is the size of the decoded picture, not the width attribute of 10, so it stays
    // 0 when nothing was loaded.
    EXPECT_EQ(evaluate(view, u"String(document.images[0].naturalWidth)"_s), u"0"_s);
    // The message is evaluated only on failure, when the list has at least one entry, so first()
    // is not called on an empty list.
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().first().path.toStdString();
}

TEST_F(ReportWebViewTest, OnlyWebAndMailLinksOpenAndThePageStays)
{
    HtmlReportRenderer *card =
        show(u"<p><a id=\"file\" href=\"file:///etc/passwd\">file</a></p>"
             "<p><a id=\"custom\" href=\"tovrinai://open\">custom</a></p>"
             "<p><a id=\"js\" href=\"javascript:void(0)\">script</a></p>"
             "<p><a id=\"web\" href=\"https://example.com/page?q=1\">web</a></p>"_s);
    ReportWebView *view = card->webView();
    const QUrl before = view->page()->url();
    // The link that may open is clicked last. When it reaches m_opened, the three earlier clicks
    // have already been delivered, so comparing the whole list also shows that none of them opened
    // anything.
    click(view, u"#file"_s);
    click(view, u"#custom"_s);
    click(view, u"#js"_s);
    click(view, u"#web"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !m_opened.isEmpty(); }));
    EXPECT_EQ(m_opened, QStringList{u"https://example.com/page?q=1"_s});
    EXPECT_EQ(view->page()->url(), before);
    EXPECT_EQ(evaluate(view, u"document.getElementById('web').textContent"_s), u"web"_s);
}

TEST_F(ReportWebViewTest, RefusesPermissionsNewWindowsAndOtherNavigation)
{
    HtmlReportRenderer *card = show(u"<p>plain</p>"_s);
    ReportWebView *view = card->webView();
    bool asked = false;
    QObject::connect(view->page(), &QWebEnginePage::featurePermissionRequested, view,
                     [&asked] { asked = true; });
    Q_EMIT view->page()->featurePermissionRequested(QUrl(u"https://example.com"_s),
                                                    QWebEnginePage::Geolocation);
    EXPECT_TRUE(asked);
    // The location request of the page itself ends denied.
    evaluate(view, u"navigator.geolocation.getCurrentPosition(() => { window.answer = 'granted'; },"
                   " e => { window.answer = 'denied ' + e.code; }); ''"_s);
    ASSERT_TRUE(test::waitUntil(
        [&] { return evaluate(view, u"String(window.answer)"_s) != u"undefined"_s; }));
    // Code 1 is the Geolocation API's "permission denied", as opposed to a position that is
    // unavailable or a timeout.
    EXPECT_EQ(evaluate(view, u"String(window.answer)"_s), u"denied 1"_s);
    // These two calls navigate from the application's side, without a click. The page must refuse
    // them as well and keep its data: document.
    view->page()->load(QUrl(u"https://example.com/"_s));
    view->page()->setUrl(QUrl::fromLocalFile(u"/etc/hostname"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !view->page()->isLoading(); }));
    EXPECT_TRUE(evaluate(view, u"document.URL"_s).startsWith(u"data:"_s));
    EXPECT_EQ(evaluate(view, u"document.body.innerText.trim()"_s), u"plain"_s);
}

TEST_F(ReportWebViewTest, ContextMenuOffersCopyAndSelectAllOnly)
{
    HtmlReportRenderer *card = show(u"<p>text</p>"_s);
    const QList<QAction *> actions = card->webView()->menuActions();
    ASSERT_EQ(actions.size(), 2);
    // Compared by pointer: the menu uses the page's own actions, so their enabled state follows
    // the selection.
    EXPECT_EQ(actions[0], card->webView()->pageAction(QWebEnginePage::Copy));
    EXPECT_EQ(actions[1], card->webView()->pageAction(QWebEnginePage::SelectAll));
}

TEST_F(ReportWebViewTest, LinksAndTableLinesWearTheThemeInBothThemes)
{
    const QString html = u"<table><tr><td>cell</td></tr></table><p><a href=\"https://x.org\">"
                         "link</a></p>"_s;
    for (const AppTheme *theme : {&AppThemes::lightTheme(), &AppThemes::darkTheme()}) {
        SCOPED_TRACE(theme->dark ? "dark" : "light");
        // Applied before the card is made, so the document is built with this theme's colours.
        applyTheme(*theme);
        HtmlReportRenderer *card = show(html);
        ReportWebView *view = card->webView();
        const QColor primary = ThemeRoles::current().primary;
        const QColor lines = ThemeRoles::current().outlineVariant;
        const auto rgb = [](const QColor &c) {
            return u"rgb(%1, %2, %3)"_s.arg(c.red()).arg(c.green()).arg(c.blue());
        };
        EXPECT_EQ(evaluate(view, u"getComputedStyle(document.querySelector('a')).color"_s),
                  rgb(primary));
        EXPECT_EQ(
            evaluate(view, u"getComputedStyle(document.querySelector('td')).borderTopColor"_s),
            rgb(lines));
        EXPECT_EQ(evaluate(view, u"getComputedStyle(document.querySelector('td')).color"_s),
                  rgb(ThemeRoles::current().onSurface));
        // Deleting the card gives its view back to the pool. The second pass may then reuse a page
        // that was light, and must still show dark colours.
        delete card;
    }
}

TEST_F(ReportWebViewTest, TheViewIsExactlyAsHighAsItsDocument)
{
    QString rows;
    // The cell text is 15 characters repeated 8 times. These 120 characters without wrapping are
    // far wider than a card of 500, which forces the table to scroll sideways.
    for (int i = 0; i < 40; ++i) {
        rows += u"<tr><td>row %1</td><td style=\"white-space: nowrap\">%2</td></tr>"_s.arg(i).arg(
            u"wide cell text "_s.repeated(8));
    }
    HtmlReportRenderer *card = show(u"<h2>Heading</h2><p>%1</p><table>%2</table><p>End</p>"_s.arg(
                                        u"Some text that wraps. "_s.repeated(40), rows),
                                    500);
    ReportWebView *view = card->webView();
    // The page takes a turn to follow the view's last resize: the two settle at one height.
    int document = 0;
    EXPECT_TRUE(test::waitUntil([&] {
        document = evaluate(view, u"String(document.documentElement.scrollHeight)"_s).toInt();
        return document == view->height();
    })) << view->height()
        << " against " << document;
    // Guards against both sides agreeing on a small placeholder height.
    EXPECT_GT(document, 600);
    EXPECT_EQ(view->height(), card->contentRect().height());
    // Nothing is left to scroll vertically, and the wide table scrolls inside itself.
    EXPECT_EQ(evaluate(view, u"String(document.documentElement.scrollHeight - innerHeight)"_s),
              u"0"_s);
    EXPECT_EQ(evaluate(view, u"String(document.documentElement.scrollWidth - innerWidth)"_s),
              u"0"_s);
    EXPECT_EQ(evaluate(view, u"String(document.querySelector('table').scrollWidth > "
                             "document.querySelector('table').clientWidth)"_s),
              u"true"_s);

    // A narrower card lays the document out again, taller.
    card->resize(300, card->heightForWidth(300));
    // The view takes its new width at once, but the document's new height arrives later, so both
    // are awaited. The view is narrower than the card by the padding on its two sides.
    ASSERT_TRUE(test::waitUntil([&] {
        return view->width() == 300 - 2 * ReportCard::kPadding && view->documentHeight() > document;
    }));
    card->resize(300, card->heightForWidth(300));
    EXPECT_EQ(view->height(), view->documentHeight());
}

TEST_F(ReportWebViewTest, ATallReportInASmallWindowCostsTheEngineOnlyWhatShows)
{
    QString rows;
    // With no margins, 200 rows of 30 pixels make a document exactly 6000 high, and any height
    // divided by 30 gives the row number.
    for (int i = 0; i < 200; ++i) {
        rows += u"<p id=\"r%1\" style=\"margin: 0; height: 30px\">row %1</p>"_s.arg(i);
    }
    auto *area = new QScrollArea;
    area->resize(640, 400);
    auto *card = new HtmlReportRenderer(test::htmlReport(rows), {});
    // The scroll area takes ownership of the card, so deleting the area at the end deletes the
    // card too.
    area->setWidget(card);
    card->resize(600, card->heightForWidth(600));
    area->show();
    ReportWebView *view = card->webView();
    ASSERT_TRUE(test::waitForLaidOut(view));
    card->resize(600, card->heightForWidth(600));
    // The content is as high as the whole document; the view covers what shows and a margin.
    EXPECT_EQ(card->contentRect().height(), 6000);
    // At the top, the header takes part of the viewport and the content shows in the rest. The
    // margin is added once, below, because there is no content above.
    EXPECT_EQ(view->height(),
              area->viewport()->height() - card->contentRect().top() + ReportCard::kViewMargin);
    // Halfway down, the view has followed and the page is scrolled to the same place, so the
    // row under the window's top edge is the one at that height of the document.
    area->verticalScrollBar()->setValue(3000);
    // The visible part of the window in the card's coordinates. In the middle of the report a
    // margin can lie both above and below it, hence twice kViewMargin.
    const QRect shown(card->mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
    EXPECT_TRUE(view->geometry().contains(shown & card->contentRect()));
    EXPECT_LE(view->height(), shown.height() + 2 * ReportCard::kViewMargin);
    // How far the view has moved down the content. The page must be scrolled by the same amount,
    // or the rows would appear at the wrong height.
    const int offset = view->y() - card->contentRect().top();
    EXPECT_EQ(view->documentOffset(), offset);
    ASSERT_TRUE(test::waitUntil([&] {
        return evaluate(view, u"String(document.scrollingElement.scrollTop)"_s).toInt() == offset;
    }));
    const int topInView = shown.top() - view->y();
    // Both sides look at the point 15 pixels, half a row, below the window's top edge. If the
    // content began 60 below the card's top, a scroll of 3000 would give (3000 - 60 + 15) / 30 =
    // 98, so row r98.
    EXPECT_EQ(evaluate(view, u"document.elementFromPoint(5, %1).id"_s.arg(topInView + 15)),
              u"r%1"_s.arg((shown.top() - card->contentRect().top() + 15) / 30));
    delete area;
}

TEST_F(ReportWebViewTest, ALongReportIsDrawnFromItsBeginningThenWhole)
{
    // About 1,000 elements: a heading, a table whose rows run past the first part, a style
    // element between later parts, and a nested list at the end.
    QString content = u"<h2 id=\"top\">Figures</h2><table><tr><th>Row</th><th>Value</th></tr>"_s;
    for (int i = 0; i < 250; ++i) {
        content += u"<tr><td>row %1</td><td><b>%2</b> text</td></tr>"_s.arg(i).arg(i * 7);
    }
    content += u"</table>between <style>p.end { color: rgb(1, 2, 3); }</style>"
               "<p class=\"end\">End</p><ul><li>one<ul><li>two</li></ul></li></ul>tail"_s;
    auto *card = new HtmlReportRenderer(test::htmlReport(content), {});
    card->resize(600, card->heightForWidth(600));
    ReportWebView *view = nullptr;
    // Each measured height, with whether the whole document was in the page at that time.
    QList<std::pair<int, bool>> measures;
    card->show();
    view = card->webView();
    ASSERT_NE(view, nullptr);
    // The card has its view only after show(), so the connection is made here. Measurements come
    // through the event loop, which first runs in the wait below, so none is missed.
    QObject::connect(view, &ReportWebView::documentLaidOut, view, [&](int height) {
        measures.append({height, view->isComplete()});
    });
    ASSERT_TRUE(test::waitForLaidOut(view));
    card->resize(600, card->heightForWidth(600));

    // First the beginning was measured, then the whole.
    ASSERT_GE(measures.size(), 2);
    EXPECT_FALSE(measures.front().second);
    EXPECT_TRUE(measures.back().second);
    // The first part must be much shorter than the whole, otherwise drawing the beginning first
    // would gain nothing.
    EXPECT_LT(measures.front().first, measures.back().first / 2);
    EXPECT_EQ(view->documentHeight(), measures.back().first);
    EXPECT_EQ(card->contentRect().height(), view->documentHeight());

    // The page holds exactly what the report has, in its order, with its style applied.
    const QString script =
        u"(() => { const body = document.createElement('body'); body.innerHTML = %1[0];"
        " return String(body.innerHTML === document.body.innerHTML); })()"_s.arg(
            QString::fromUtf8(QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact)));
    // The JSON array turns the report into a quoted script string, and [0] takes it out again.
    // Parsing it into a spare body applies the browser's own corrections, such as an added tbody,
    // to both sides. A difference then means that an element was lost, split or moved where two
    // parts meet.
    EXPECT_EQ(evaluate(view, script), u"true"_s);
    EXPECT_EQ(evaluate(view, u"getComputedStyle(document.querySelector('p.end')).color"_s),
              u"rgb(1, 2, 3)"_s);
    // The element's height can be fractional, and the view's height is a whole number, so it is
    // rounded up.
    EXPECT_EQ(
        evaluate(view,
                 u"String(Math.ceil(document.documentElement.getBoundingClientRect().height))"_s)
            .toInt(),
        view->documentHeight());

    // Shown again, the card keeps the whole document's height while the beginning is measured.
    const int whole = card->heightForWidth(600);
    // Collects the height the card asks for at each change. It may stay empty; any entry has to
    // equal the full height, or a console would jump while the beginning is measured.
    QList<int> heights;
    QObject::connect(card, &ConsoleCardBody::heightChanged, card,
                     [&] { heights.append(card->heightForWidth(600)); });
    card->hide();
    card->show();
    // Fetched again because hiding and showing can leave the card with a different view, and the
    // earlier connection belongs to the old one.
    view = card->webView();
    measures.clear();
    QObject::connect(view, &ReportWebView::documentLaidOut, view, [&](int height) {
        measures.append({height, view->isComplete()});
    });
    ASSERT_TRUE(test::waitForLaidOut(view));
    ASSERT_FALSE(measures.isEmpty());
    EXPECT_FALSE(measures.front().second);
    EXPECT_EQ(card->heightForWidth(600), whole);
    for (const int height : std::as_const(heights)) {
        EXPECT_EQ(height, whole);
    }
    delete card;
}

TEST_F(ReportWebViewTest, APooledViewShowsTheNextReportWithoutLoadingAPage)
{
    HtmlReportRenderer *first = show(u"<p>first</p>"_s);
    // A QPointer becomes null if its view is destroyed, so it shows that deleting the card left
    // the view alive in the pool.
    QPointer<ReportWebView> view = first->webView();
    delete first;
    ASSERT_GE(ReportWebEngine::instance().pooledCount(), 1);
    int loads = 0;
    // Connected while the view is waiting in the pool, so a load started for the second report
    // would be counted. The new content has to go into the page already there.
    QObject::connect(view->page(), &QWebEnginePage::loadStarted, view, [&loads] { ++loads; });
    HtmlReportRenderer *second = show(u"<p>second</p><p>and more</p>"_s);
    EXPECT_EQ(second->webView(), view.data());
    // innerText puts a blank line between paragraphs. The exact match also shows that nothing of
    // the first report is left.
    EXPECT_EQ(evaluate(view, u"document.body.innerText.trim()"_s), u"second\n\nand more"_s);
    EXPECT_EQ(loads, 0);
    // The page still refuses to run what a report brings.
    EXPECT_EQ(evaluate(view, u"String(document.scripts.length)"_s), u"0"_s);
}

} // namespace
} // namespace tovrin::ui
