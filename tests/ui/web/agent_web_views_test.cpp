/*
 * Loads real pages in the web engine and checks what they may do: read files of their own agent,
 * but not files outside its folder, not the user's location, and not navigation to other
 * addresses. It also runs the overlay script, both directly in a file preview and through the
 * button of the page viewer. Tests write their pages to disk, load them and then question the
 * document by script, polling wherever the page answers later.
 */
#include "controllers/panes/agent_page_viewer_controller.h"
#include "models/file_io.h"
#include "report_test_support.h"
#include "ui/web/agent_page_viewer.h"
#include "ui/web/agent_web_page.h"
#include "ui/web/html_file_webview.h"
#include "ui/web/round_icon_button.h"
#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/busy_ring.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AgentWebViewsTest : public test::WebViewsTest
{
protected:
    QString agentFolder() const { return agentsRoot() + u"/a1"_s; }
    // Returns the absolute path, which the tests compare with the address the engine reports.
    QString write(const QString &relative, const QString &text) const
    {
        const QString path = agentFolder() + u"/"_s + relative;
        FileIo::writeTextAtomic(path, text);
        return path;
    }

    // A shown preview of the file, its page loaded.
    HtmlFileWebview *preview(const QString &path)
    {
        auto *view = new HtmlFileWebview([this](const QUrl &url) { m_links->open(url); });
        view->setInputs(path, 0, agentFolder());
        view->resize(700, 500);
        view->show();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed wait is recorded and the view is returned all the same.
        EXPECT_TRUE(test::waitUntil([view] { return view->controller().isInitialized(); },
                                    std::chrono::seconds(30)));
        // The address is checked before the ready state: the blank page an engine starts with can
        // also report "complete", and scripts would then run in the wrong document.
        EXPECT_TRUE(test::waitUntil(
            [&] { return evaluate(view, u"document.URL"_s).startsWith(u"file:"_s); }));
        EXPECT_TRUE(test::waitUntil(
            [&] { return evaluate(view, u"document.readyState"_s) == u"complete"_s; }));
        return view;
    }

    // Blocks until the script has run and gives its result as text, which is why numbers are
    // wrapped in String() by the callers.
    static QString evaluate(HtmlFileWebview *view, const QString &script)
    {
        return QCoro::waitFor(view->webView().runScript(script));
    }
};

TEST_F(AgentWebViewsTest, AFileWithAHashInItsNameLoadsItself)
{
    // An unescaped # starts the fragment of a URL, so a careless conversion would look for a file
    // named "my ". fromLocalFile escapes it.
    const QString path =
        write(u"files/my #1 report.html"_s, u"<title>Quarter</title><p>Figures</p>"_s);
    HtmlFileWebview *view = preview(path);
    EXPECT_EQ(evaluate(view, u"document.title"_s), u"Quarter"_s);
    EXPECT_EQ(view->webView().page()->url(), QUrl::fromLocalFile(path));
    EXPECT_TRUE(view->busyRing()->isHidden());
    EXPECT_FALSE(view->errorLabel()->isVisible());
}

TEST_F(AgentWebViewsTest, ScriptsReadFilesInsideTheAgentsFolderOnly)
{
    write(u"files/inside.txt"_s, u"inside text"_s);
    // The width of 4 is the proof of loading: an image that failed to load has a naturalWidth of
    // 0.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(agentFolder() + u"/files/pic.png"_s));
    // This file really exists, so a refusal comes from the access rule and not from a missing
    // file.
    const QString outside = dataRoot() + u"/private.txt"_s;
    FileIo::writeTextAtomic(outside, u"private"_s);
    // The probe stores either "read " plus the text or "refused" on the body. A request may fail
    // by throwing at once or through onerror, and both end in the same word. The image comes
    // before the script so that the body exists when the script runs.
    const QString path =
        write(u"files/probe.html"_s,
              u"<img id=\"pic\" src=\"pic.png\">"
              "<script>"
              "function probe(url, key) {"
              "  const x = new XMLHttpRequest();"
              "  x.onload = () => { document.body.dataset[key] = 'read ' + x.responseText; };"
              "  x.onerror = () => { document.body.dataset[key] = 'refused'; };"
              "  try { x.open('GET', url); x.send(); } catch (e) { document.body.dataset[key] = "
              "'refused'; }"
              "}"
              "probe('inside.txt', 'inside');"
              "probe('%1', 'outside');"
              "</script>"_s.arg(QUrl::fromLocalFile(outside).toString()));
    HtmlFileWebview *view = preview(path);
    // The && stays undefined until both requests have left their mark, so neither result is read
    // too early.
    ASSERT_TRUE(test::waitUntil([&] {
        return evaluate(view,
                        u"String(document.body.dataset.inside && document.body.dataset.outside)"_s)
               != u"undefined"_s;
    }));
    EXPECT_EQ(evaluate(view, u"document.body.dataset.inside"_s), u"read inside text"_s);
    EXPECT_EQ(evaluate(view, u"document.body.dataset.outside"_s), u"refused"_s);
    EXPECT_EQ(evaluate(view, u"String(document.getElementById('pic').naturalWidth)"_s), u"4"_s);
}

TEST_F(AgentWebViewsTest, PermissionsAreDeniedAndWebLinksOpenOutside)
{
    // The page asks for the location as soon as it loads and puts the answer in its title. Code 1
    // is "permission denied" in the geolocation API, so an unavailable position would not pass for
    // a refusal.
    const QString path = write(
        u"files/page.html"_s,
        u"<a id=\"web\" href=\"https://example.com/x\">web</a>"
        "<a id=\"file\" href=\"file:///etc/hostname\">file</a>"
        "<script>navigator.geolocation.getCurrentPosition(() => { document.title = 'granted'; },"
        " e => { document.title = 'denied ' + e.code; });</script>"_s);
    HtmlFileWebview *view = preview(path);
    ASSERT_TRUE(test::waitUntil([&] { return !evaluate(view, u"document.title"_s).isEmpty(); }));
    EXPECT_EQ(evaluate(view, u"document.title"_s), u"denied 1"_s);

    QWebEngineView *web = view->webView().view();
    // The file link is clicked first. Once the web link has been reported, the earlier click has
    // had its turn too, so a list with only the web address shows that the file link was not
    // passed on.
    for (const QString &id : {u"file"_s, u"web"_s}) {
        // The script returns the centre of the link as "x,y" in whole pixels, which serve as
        // widget coordinates for the click.
        const QStringList xy =
            evaluate(view, u"(() => { const r = document.getElementById('%1')"
                           ".getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ','"
                           " + Math.round(r.top + r.height / 2); })()"_s.arg(id))
                .split(u',');
        ASSERT_EQ(xy.size(), 2);
        // The engine handles input in an inner widget that the view names as its focus proxy, so
        // the click is sent there.
        QTest::mouseClick(web->focusProxy(), Qt::LeftButton, {},
                          QPoint(xy[0].toInt(), xy[1].toInt()));
    }
    ASSERT_TRUE(test::waitUntil([&] { return !m_opened.isEmpty(); }));
    EXPECT_EQ(m_opened, QStringList{u"https://example.com/x"_s});
    // The page is still the one loaded at first: neither link has navigated the preview.
    EXPECT_EQ(evaluate(view, u"document.URL"_s), QUrl::fromLocalFile(path).toString());
}

TEST_F(AgentWebViewsTest, TheOverlayScriptBoxesAndLabelsEveryBoundElement)
{
    const QString path = write(
        u"files/bound.html"_s,
        u"<body style=\"margin:0\"><div data-bind=\"a\" style=\"position:absolute; top:5px;"
        " left:10px; width:50px; height:20px\">a</div>"
        "<p data-bind=\"b\" style=\"margin-top:100px\">b</p><span data-bind=\"c\">c</span></body>"_s);
    HtmlFileWebview *view = preview(path);
    // One script serves as a toggle: the first run answers "on" and adds the overlay, the second
    // answers "off" and removes it.
    const QString &script = AgentPageViewerController::overlayScript();
    EXPECT_EQ(evaluate(view, script), u"on"_s);
    EXPECT_EQ(
        evaluate(view, u"String(document.querySelectorAll('.__databind_overlay_box__').length)"_s),
        u"3"_s);
    // Element a starts only 5px from the top, too little room for a label above it, so its label
    // is expected at 0px and not outside the page. section() keeps just this first entry.
    EXPECT_EQ(evaluate(view, u"Array.from(document.querySelectorAll('.__databind_overlay_label__'))"
                             ".map(l => l.textContent + '@' + l.style.top).join(' ')"_s)
                  .section(u' ', 0, 0),
              u"a@0px"_s);
    // The same colour as 0xff3d81 in hexadecimal, read from the computed style so that the style
    // sheet is known to apply.
    EXPECT_EQ(evaluate(view,
                       u"getComputedStyle(document.querySelector('.__databind_overlay_box__'))"
                       ".borderTopColor"_s),
              u"rgb(255, 61, 129)"_s);
    EXPECT_EQ(evaluate(view, script), u"off"_s);
    // Adds the leftover overlay elements and 1 for a leftover style sheet, so "0" means that both
    // are gone.
    EXPECT_EQ(evaluate(view,
                       u"String(document.querySelectorAll('[class^=__databind_overlay]').length"
                       " + (document.getElementById('__databind_overlay_style__') ? 1 : 0))"_s),
              u"0"_s);
}

TEST_F(AgentWebViewsTest, ThePageViewerShowsAPageAndItsOverlayButton)
{
    write(u"pages/summary.html"_s,
          u"<h1 data-bind=\"total\">-</h1><script id=\"__data__\">{}</script>"_s);
    auto *viewer = new AgentPageViewer([this](const QUrl &url) { m_links->open(url); });
    viewer->setInputs(u"a1"_s, u"summary"_s, 0);
    viewer->resize(600, 400);
    viewer->show();
    using Display = AgentPageViewerController::Display;
    ASSERT_TRUE(test::waitUntil([&] { return viewer->controller().display() == Display::page; },
                                std::chrono::seconds(30)));
    EXPECT_TRUE(viewer->overlayButton()->isVisible());
    EXPECT_EQ(viewer->overlayButton()->toolTip(), u"Show data bindings"_s);
    EXPECT_EQ(viewer->overlayButton()->accessibleName(), u"Show data bindings"_s);
    QTest::mouseClick(viewer->overlayButton(), Qt::LeftButton);
    // The button changes with the click itself and can be checked at once. The box below is added
    // by a script in the page, so it has to be awaited.
    EXPECT_EQ(viewer->overlayButton()->toolTip(), u"Hide data bindings"_s);
    EXPECT_EQ(viewer->overlayButton()->glyphRole(), ThemeRole::primary);
    ASSERT_TRUE(test::waitUntil([&] {
        return QCoro::waitFor(viewer->webView().runScript(
                   u"String(document.querySelectorAll('.__databind_overlay_box__').length)"_s))
               == u"1"_s;
    }));
}

} // namespace
} // namespace tovrin::ui
