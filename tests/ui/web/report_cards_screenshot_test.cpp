/*
 * Draws one console transcript, a user message followed by an HTML, a Markdown and an SVG report,
 * in the dark and in the light theme, and saves a picture of each. Both tests run the same helper,
 * which waits in stages before the picture is taken: bubbles exist, documents are laid out, card
 * heights have settled, and each view has painted. Skipping a stage could photograph a card that
 * is blank or has the wrong height.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "report_test_support.h"
#include "services/system/external_url_service.h"
#include "ui/run_console/console_card_factory.h"
#include "ui/run_console/run_console_view.h"
#include "ui/web/report_card.h"
#include "ui/web/report_cards.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// The order matters to photograph(): the user message is at index 0, the reports are at 1 to 3,
// and the chart comes last.
QList<Message> transcript()
{
    HtmlReportMessage html =
        test::htmlReport(u"<p>Revenue by region for week 18. Details on the "
                         "<a href=\"https://example.com/sales\">sales dashboard</a>.</p>"
                         "<table><tr><th>Region</th><th>Revenue</th><th>Change</th></tr>"
                         "<tr><td>North</td><td>1,200</td><td>+4 %</td></tr>"
                         "<tr><td>South</td><td>900</td><td>−2 %</td></tr>"
                         "<tr><td>East</td><td>1,430</td><td>+21 %</td></tr></table>"_s,
                         u"Weekly sales"_s);
    html.summary = u"East grew by a fifth; West fell for the second week."_s;
    html.notices = {Json{{"code", "truncated"}, {"message", "The table was cut to 3 rows."}}};

    MarkdownReportMessage markdown;
    markdown.title = u"How to rerun the import"_s;
    markdown.markdown = u"Run the importer with the **week** you need:\n\n"
                        "```sh\nimporter --week 18 --region all\n```\n\n"
                        "> Takes about a minute.\n"_s;

    SvgReportMessage svg;
    svg.title = u"Revenue trend"_s;
    // The third bar is the green one whose pixels are counted in the picture. The base line uses
    // currentColor, so it takes the text colour in force around the chart.
    svg.svg =
        u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 160\">"
        "<rect x=\"20\" y=\"60\" width=\"60\" height=\"90\" fill=\"rgba(37, 99, 235, 0.8)\"/>"
        "<rect x=\"110\" y=\"40\" width=\"60\" height=\"110\" fill=\"rgba(37, 99, 235, 0.8)\"/>"
        "<rect x=\"200\" y=\"20\" width=\"60\" height=\"130\" fill=\"rgba(22, 163, 74, 0.8)\"/>"
        "<rect x=\"290\" y=\"80\" width=\"60\" height=\"70\" fill=\"rgba(220, 38, 38, 0.8)\"/>"
        "<line x1=\"10\" y1=\"150\" x2=\"390\" y2=\"150\" stroke=\"currentColor\"/></svg>"_s;

    return {
        test::userMessage(u"Summarise the weekly sales as a report."_s),
        test::reportMessage(HtmlReportMessage::kType, html.toJson()),
        test::reportMessage(MarkdownReportMessage::kType, markdown.toJson()),
        test::reportMessage(SvgReportMessage::kType, svg.toJson()),
    };
}

class ReportCardsScreenshotTest : public test::WebViewsTest
{
protected:
    void photograph(const AppTheme &theme, const QString &name)
    {
        // The theme comes first, so the console and its cards are built with its colours.
        applyTheme(theme);
        auto agent = std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::now());
        agent->messages = transcript();
        auto *view = new RunConsoleView;
        view->setCardFactory(cardFactory());
        view->setInputs({.agent = agent});
        // The window has to be high enough to show all three cards at once, as each title and view
        // is checked in the same picture.
        test::WidgetScreenshot shot(view, QSize(1000, 980));
        ASSERT_TRUE(test::waitUntil([&] { return view->bubbleAt(3) != nullptr; }));
        QList<ReportCard *> cards;
        for (qsizetype i = 1; i <= 3; ++i) {
            auto *card = qobject_cast<ReportCard *>(view->bubbleAt(i)->body());
            ASSERT_NE(card, nullptr) << i;
            ASSERT_TRUE(test::waitUntil([&] { return card->webView() && card->isContentLaidOut(); },
                                        std::chrono::seconds(30)))
                << i;
            cards.append(card);
        }
        // Heights settle once every document is laid out.
        ASSERT_TRUE(test::waitUntil([&] {
            // A card is settled when it has the height it asks for at its width and its view fills
            // the content area exactly.
            for (ReportCard *card : cards) {
                if (card->height() != card->heightForWidth(card->width())
                    || card->webView()->geometry() != card->contentRect()) {
                    return false;
                }
            }
            return true;
        }));
        // Each document has drawn its first frame.
        for (ReportCard *card : cards) {
            // Layout can finish before anything is painted, so this looks for pixels near the
            // bottom of the view that differ from its top left corner.
            ASSERT_TRUE(test::waitUntil([card] { return test::drawsSomething(card->webView()); }))
                << card->titleBlock()->text().toStdString();
        }
        ASSERT_TRUE(shot.take());
        // Saved before the checks, so a failure below carries the text that save() returned for
        // the picture.
        SCOPED_TRACE(shot.save(name).toStdString());
        for (ReportCard *card : cards) {
            SCOPED_TRACE(card->titleBlock()->text().toStdString());
            EXPECT_TRUE(shot.shows(card->titleBlock()));
            EXPECT_TRUE(shot.shows(card->webView()));
            EXPECT_GT(card->webView()->height(), 0);
        }
        // The chart's bars are drawn: its green bar shows in the picture.
        const QRect chart = shot.rectOf(cards[2]->webView());
        // The limits pick out the green bar on light and dark backgrounds. At 0.8 opacity it is
        // about (69, 181, 110) over white and (18, 130, 59) over black, and both pass. The blue
        // bar over white is about (81, 130, 239) and fails, having more blue than green. 500
        // pixels is a small part of a bar 60 by 130 units in size.
        EXPECT_GT(shot.countPixels(chart,
                                   [](QColor c) {
                                       return c.green() > 120 && c.green() > c.red() + 50
                                              && c.green() > c.blue() + 40;
                                   }),
                  500);
        delete view;
    }
};

TEST_F(ReportCardsScreenshotTest, ReportsInTheDarkTheme)
{
    photograph(AppThemes::darkTheme(), u"report_cards_dark"_s);
}

TEST_F(ReportCardsScreenshotTest, ReportsInTheLightTheme)
{
    photograph(AppThemes::lightTheme(), u"report_cards_light"_s);
}

} // namespace
} // namespace tovrin::ui
