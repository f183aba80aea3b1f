/*
 * Tests report cards in two settings: built directly from a message, and made by the card factory
 * inside a run console. A card built directly is sized by the test, in a fixed order: resize to
 * heightForWidth, show, wait until the document is laid out, then resize again, because the
 * measured height replaces the estimate used before. What the page holds is read back by running
 * script in it and comparing the answers as strings. The web engine and its pooled views are
 * shared through one instance, so the scrolling test compares against a count taken earlier, not
 * against zero.
 */
#include "ui/web/report_card.h"

#include "controllers/app_themes.h"
#include "pane_test.h"
#include "report_test_support.h"
#include "services/system/external_url_service.h"
#include "ui/run_console/console_card_factory.h"
#include "ui/run_console/run_console_view.h"
#include "ui/web/html_report_renderer.h"
#include "ui/web/markdown_report_renderer.h"
#include "ui/web/report_cards.h"
#include "ui/web/report_web_engine.h"
#include "ui/web/svg_report_renderer.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// Matches the text getComputedStyle gives for an opaque colour, spaces included, so colours can be
// compared as strings: QColor(1, 2, 3) becomes "rgb(1, 2, 3)". Alpha is dropped.
QString rgb(const QColor &c)
{
    return u"rgb(%1, %2, %3)"_s.arg(c.red()).arg(c.green()).arg(c.blue());
}

// A script that gives no answer in time yields an empty string, the same as a script that returns
// one.
QString evaluate(ReportWebView *view, const QString &script)
{
    return test::runInPage(view->page(), script).value_or(QVariant()).toString();
}

class ReportCardTest : public test::PaneTest
{
};

TEST_F(ReportCardTest, ShowsTheSummaryOnlyWhenThereIsOneAndNoticesWithAMessage)
{
    HtmlReportMessage report = test::htmlReport(u"<p>x</p>"_s, u"Weekly sales"_s);
    // Of these five notices one has an empty message, one has no message, and two are not objects
    // at all. That leaves "Cut" as the single block expected below.
    report.notices = {Json{{"code", "x"}, {"message", ""}}, Json{{"code", "y"}, {"message", "Cut"}},
                      Json{{"code", "z"}}, Json("loose text"), Json(3)};
    HtmlReportRenderer plain(report, {});
    EXPECT_EQ(plain.titleBlock()->text(), u"Weekly sales"_s);
    EXPECT_EQ(plain.summaryBlock(), nullptr);
    ASSERT_EQ(plain.noticeBlocks().size(), 1);
    EXPECT_EQ(plain.noticeBlocks()[0]->text(), u"Cut"_s);

    report.summary = u"Up 4 %"_s;
    HtmlReportRenderer summarised(report, {});
    ASSERT_NE(summarised.summaryBlock(), nullptr);
    EXPECT_EQ(summarised.summaryBlock()->text(), u"Up 4 %"_s);
    EXPECT_GT(summarised.heightForWidth(500), plain.heightForWidth(500));
    // Nothing was shown, so no web engine was started.
    EXPECT_FALSE(ReportWebEngine::isStarted());
}

TEST_F(ReportCardTest, AnEmptyRecordStillShowsItsFrame)
{
    HtmlReportRenderer card(HtmlReportMessage{}, {});
    card.resize(500, card.heightForWidth(500));
    card.show();
    ASSERT_TRUE(test::waitForLaidOut(card.webView()));
    // The first height was asked for before the document was measured. Without this second resize
    // contentRect() could still have the estimated height and differ from documentHeight().
    card.resize(500, card.heightForWidth(500));
    EXPECT_TRUE(card.titleBlock()->text().isEmpty());
    EXPECT_EQ(card.contentRect().height(), card.webView()->documentHeight());
    // The header row keeps the height of its icon even with an empty title, with padding above and
    // below it.
    EXPECT_GE(card.height(), 2 * ReportCard::kPadding + ReportCard::kIconSize);
}

TEST_F(ReportCardTest, MarkdownCodeBlocksSitOnTheCodeBackground)
{
    MarkdownReportMessage report;
    report.title = u"Notes"_s;
    QString fence = u"```\n"_s;
    for (int i = 0; i < 2000; ++i) {
        fence += u"line %1 of a long listing that goes on\n"_s.arg(i);
    }
    report.markdown =
        u"# Title\n\n<script>alert(1)</script>\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"_s + fence
        + u"```\n"_s;
    MarkdownReportRenderer card(report, {});
    card.resize(600, card.heightForWidth(600));
    card.show();
    ASSERT_TRUE(test::waitForLaidOut(card.webView()));
    ReportWebView *view = card.webView();
    // The table has one body row of two cells. Its header cells are th elements, so the count of
    // td is 2.
    EXPECT_EQ(evaluate(view, u"String(document.querySelectorAll('table td').length)"_s), u"2"_s);
    // The script element written in the Markdown source must be gone from the page, not just kept
    // from running.
    EXPECT_EQ(evaluate(view, u"String(document.scripts.length)"_s), u"0"_s);
    EXPECT_EQ(evaluate(view, u"getComputedStyle(document.querySelector('pre')).backgroundColor"_s),
              rgb(ThemeRoles::current().surfaceContainerHighest));
    // A giant listing is capped and scrolls inside the card.
    card.resize(600, card.heightForWidth(600));
    EXPECT_EQ(card.contentRect().height(), ReportCard::kMaxContentHeight);
}

TEST_F(ReportCardTest, AThemeChangeReloadsTheShownDocument)
{
    HtmlReportRenderer card(test::htmlReport(u"<a href=\"https://x.org\">link</a>"_s), {});
    card.resize(500, card.heightForWidth(500));
    card.show();
    ASSERT_TRUE(test::waitForLaidOut(card.webView()));
    const QString script =
        u"(() => { const a = document.querySelector('a'); return a ? getComputedStyle(a).color"
        " : ''; })()"_s;
    // The script allows for a missing link because it is also polled during the reload, when the
    // document may not be there yet.
    EXPECT_EQ(evaluate(card.webView(), script), rgb(ThemeRoles::current().primary));
    applyTheme(AppThemes::lightTheme());
    // Read after applyTheme(), since ThemeRoles::current() follows the theme. The page catches up
    // later, so the colour is polled rather than checked once.
    const QString light = rgb(ThemeRoles::current().primary);
    EXPECT_TRUE(test::waitUntil([&] { return evaluate(card.webView(), script) == light; }));
}

class ReportConsoleTest : public test::WebViewsTest
{
protected:
    // The factory is set before the inputs, so it is in place when the agent's messages are turned
    // into bubbles.
    RunConsoleView *console(const std::shared_ptr<Agent> &agent)
    {
        auto *view = new RunConsoleView;
        view->setCardFactory(cardFactory());
        view->setInputs({.agent = agent});
        view->resize(900, 700);
        view->show();
        return view;
    }
};

TEST_F(ReportConsoleTest, ReportsBecomeCardsThatGrowToTheirDocuments)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    QString rows;
    // Twelve rows make the table taller than kEstimatedContentHeight, so the height check at the
    // end can tell a measured card from an estimated one.
    for (int i = 0; i < 12; ++i) {
        rows += u"<tr><td>%1</td><td>%2</td></tr>"_s.arg(i).arg(i * 10);
    }
    MarkdownReportMessage markdown;
    markdown.title = u"Notes"_s;
    markdown.markdown = u"Some *notes*."_s;
    SvgReportMessage svg;
    svg.title = u"Chart"_s;
    svg.svg = u"<svg viewBox=\"0 0 400 100\"><rect width=\"400\" height=\"100\"/></svg>"_s;
    agent->messages = {
        test::reportMessage(HtmlReportMessage::kType,
                            test::htmlReport(u"<table>%1</table>"_s.arg(rows)).toJson()),
        test::reportMessage(MarkdownReportMessage::kType, markdown.toJson()),
        test::reportMessage(SvgReportMessage::kType, svg.toJson()),
        // A report kind without a payload shows its text.
        test::reportMessage(HtmlReportMessage::kType, Json()),
    };
    // An empty Json value still counts as a payload. Resetting the optional is what makes the
    // bubble fall back to a text block.
    agent->messages[3].payload.reset();
    RunConsoleView *view = console(agent);
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(3) != nullptr; }));
    EXPECT_NE(qobject_cast<HtmlReportRenderer *>(view->bubbleAt(0)->body()), nullptr);
    EXPECT_NE(qobject_cast<MarkdownReportRenderer *>(view->bubbleAt(1)->body()), nullptr);
    EXPECT_NE(qobject_cast<SvgReportRenderer *>(view->bubbleAt(2)->body()), nullptr);
    ASSERT_NE(view->bubbleAt(3)->textBlock(), nullptr);
    EXPECT_EQ(view->bubbleAt(3)->textBlock()->text(), u"report fallback"_s);

    auto *table = static_cast<ReportCard *>(view->bubbleAt(0)->body());
    ASSERT_TRUE(test::waitForLaidOut(table->webView()));
    // The console measured the card again once its document was laid out.
    ASSERT_TRUE(test::waitUntil([&] {
        // The row must be higher than the document because the card adds its title and padding.
        // The second condition holds once the console has given the card the height it now asks
        // for.
        return view->itemRect(0).height() > table->webView()->documentHeight()
               && table->height() == table->heightForWidth(table->width());
    }));
    EXPECT_GT(table->webView()->documentHeight(), ReportCard::kEstimatedContentHeight);
    EXPECT_EQ(table->webView()->geometry(), table->contentRect());
}

TEST_F(ReportConsoleTest, ViewsGoBackToASmallPoolAsReportsScrollAway)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
    for (int i = 0; i < 30; ++i) {
        agent->messages.append(test::reportMessage(
            HtmlReportMessage::kType,
            test::htmlReport(u"<p>Report %1</p>"_s.arg(i), u"Report %1"_s.arg(i)).toJson()));
    }
    RunConsoleView *view = console(agent);
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(29) != nullptr; }));
    // Taken once the newest report has its bubble, so it covers the views the first screen needed.
    const int firstViews = ReportWebEngine::instance().madeCount();
    // Moves up half a viewport at a time and lets events run, so cards are made and released on
    // the way as in real scrolling. With a viewport of 600 and a start at 700 the stops are 700,
    // 400 and 100; the loop then ends, and the call after it goes to 0.
    for (int value = view->verticalScrollBar()->value(); value > 0;
         value -= view->viewport()->height() / 2) {
        view->verticalScrollBar()->setValue(std::max(0, value));
        QCoreApplication::processEvents();
    }
    view->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(0) != nullptr; }));
    auto *first = static_cast<ReportCard *>(view->bubbleAt(0)->body());
    ASSERT_TRUE(test::waitForLaidOut(first->webView()));
    EXPECT_EQ(evaluate(first->webView(), u"document.body.innerText.trim()"_s), u"Report 0"_s);
    // Cards out of view gave their views back, so scrolling through thirty reports made only a
    // few more views than the first screen needed.
    const ReportWebEngine &engine = ReportWebEngine::instance();
    EXPECT_LE(engine.pooledCount(), ReportWebEngine::kPoolSize);
    EXPECT_LE(engine.madeCount(), firstViews + ReportWebEngine::kPoolSize + 2);
    int shown = 0;
    for (ConsoleBubble *bubble : view->bubbles()) {
        auto *card = qobject_cast<ReportCard *>(bubble->body());
        // Bubbles without a report card cast to null and count as 0, as do cards without a view.
        // Views made less views pooled are those in use, which the cards holding one cannot
        // exceed.
        shown += card && card->webView() ? 1 : 0;
    }
    EXPECT_LE(shown, engine.madeCount() - engine.pooledCount());
}

} // namespace
} // namespace tovrin::ui
