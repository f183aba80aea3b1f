#include "ui/web/report_web_view.h"

#include "ui/run_console/report_document.h"
#include "ui/web/report_web_page.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QWebEngineScript>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Runs in the application's own script world, so it works with page scripts off; the page's
// own scripts cannot see or call it. It puts the style sheet and the content into the shell,
// scrolls to the view's place in the document and answers with the load's number, the width and
// the height of the document (the root element's box, whatever the view's height is) and whether
// all of the content is in. A resize observer, made once per page, writes the same four numbers
// into the page's title whenever the document's box changes size afterwards.
//
// A long document comes in two steps, because the engine styles and lays out the whole of it
// before it draws anything: the content is parsed as a whole, everything after its first
// kFirstPartElements elements is taken out again before any styling, and put back in its place
// once the engine has drawn the first part (a hidden page does so when it is shown again). The page
// then grows to its full height. Style and link elements stay where they are throughout, and a
// drawing (an svg element) is never split.
const QString kShowScript = uR"((() => {
    const [css, content, load, top, firstPart] = %1;
    const d = document, root = d.documentElement;
    const size = () => [window.reportLoad, root.clientWidth,
                        Math.ceil(root.getBoundingClientRect().height),
                        window.reportRest ? 0 : 1];
    window.reportLoad = load;
    window.reportRest = null;
    d.head.querySelector('style').textContent = css;
    d.body.innerHTML = content;
    // Everything after the first part's last element in document order: its children, then
    // what follows it and each of its ancestors, each run with the element it goes back before.
    const held = [];
    const holdFrom = (parent, first) => {
        let run = [];
        for (let next = first; next;) {
            const after = next.nextSibling;
            if (next.nodeName === 'STYLE' || next.nodeName === 'LINK') {
                if (run.length) {
                    held.push([parent, run, next]);
                    run = [];
                }
            } else {
                run.push(next);
                next.remove();
            }
            next = after;
        }
        if (run.length) {
            held.push([parent, run, null]);
        }
    };
    const walker = d.createTreeWalker(d.body, NodeFilter.SHOW_ELEMENT);
    let node = null;
    for (let i = 0; i < firstPart && (node = walker.nextNode()); ++i) {}
    if (node) {
        // A drawing is put in whole, never drawn half.
        const drawing = node.closest('svg');
        if (drawing) {
            node = drawing;
        } else {
            holdFrom(node, node.firstChild);
        }
        for (; node !== d.body; node = node.parentNode) {
            holdFrom(node.parentNode, node.nextSibling);
        }
    }
    if (held.length) {
        const rest = () => {
            if (window.reportLoad !== load || window.reportRest !== rest) {
                return;
            }
            for (const [parent, nodes, anchor] of held) {
                for (const n of nodes) {
                    parent.insertBefore(n, anchor);
                }
            }
            window.reportRest = null;
            d.title = size().join(' ');
        };
        window.reportRest = rest;
        // Timers do not run with page scripts off; frame callbacks and messages do. The message
        // sent from the second frame's callback arrives once that frame has been drawn.
        const channel = new MessageChannel();
        channel.port1.onmessage = rest;
        requestAnimationFrame(() => requestAnimationFrame(() => channel.port2.postMessage(0)));
    }
    if (!window.reportObserver) {
        window.reportObserver = new ResizeObserver(() => { d.title = size().join(' '); });
        window.reportObserver.observe(root);
    }
    d.scrollingElement.scrollTop = top;
    return size();
})())"_s;

// The elements of a document laid out and drawn before the rest of it is put in: a few screens
// of a table's rows, and the whole of most reports.
constexpr int kFirstPartElements = 400;

// Wheel steps of one line, in pixels, when the wheel gives angles only.
constexpr int kWheelLinePixels = 20;

} // namespace

ReportWebView::ReportWebView(QWebEngineProfile *profile, QWidget *parent)
    : QWebEngineView(parent)
    , m_page(new ReportWebPage(profile, this))
{
    setPage(m_page);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
        // Refused navigations end too; the shell stays.
        if (m_shellLoaded) {
            return;
        }
        m_shellLoaded = true;
        m_sentScroll = 0;
        if (m_document) {
            sendDocument();
        }
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        const QStringList numbers = title.split(u' ');
        if (numbers.size() == 4) {
            measured(numbers[0].toULongLong(), numbers[1].toInt(), numbers[2].toInt(),
                     numbers[3] == u"1"_s);
        }
    });
    // A render process that ended took the shell with it: the view loads it again and shows its
    // document there.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        m_shellLoaded = false;
        QMetaObject::invokeMethod(this, &ReportWebView::loadShell, Qt::QueuedConnection);
    });
    loadShell();
}

void ReportWebView::loadShell()
{
    m_shellLoaded = false;
    m_sentScroll = -1;
    m_page->loadDocument(ReportDocument::shell());
}

void ReportWebView::showDocument(const QString &css, const QString &content)
{
    ++m_loadNumber;
    m_documentHeight = -1;
    m_complete = false;
    m_measuredWidth = -1;
    m_innerScroll = 0;
    m_document = Document{css, content};
    if (m_shellLoaded) {
        sendDocument();
    }
}

void ReportWebView::sendDocument()
{
    const QJsonArray arguments{m_document->css, m_document->content, double(m_loadNumber),
                               documentOffset(), kFirstPartElements};
    m_sentScroll = documentOffset();
    const QString script =
        kShowScript.arg(QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
    QPointer<ReportWebView> self(this);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant &v) {
        const QVariantList numbers = v.toList();
        if (self && numbers.size() == 4) {
            self->measured(numbers[0].toULongLong(), numbers[1].toInt(), numbers[2].toInt(),
                           numbers[3].toInt() == 1);
        }
    });
}

void ReportWebView::measured(quint64 load, int width, int height, bool complete)
{
    if (load != m_loadNumber || height < 0 || width <= 0) {
        return;
    }
    const bool changed =
        height != m_documentHeight || width != m_measuredWidth || complete != m_complete;
    const bool completed = complete && !m_complete;
    m_documentHeight = height;
    m_measuredWidth = width;
    m_complete = complete;
    if (changed) {
        m_innerScroll = std::min(m_innerScroll, maxInnerScroll());
        QPointer<ReportWebView> self(this);
        Q_EMIT documentLaidOut(height);
        if (!self) {
            return;
        }
    }
    if (completed) {
        // A place below the beginning of a long document was cut short while only the
        // beginning was in.
        m_sentScroll = -1;
        sendScroll();
    }
}

void ReportWebView::setFrame(int offset, int contentHeight)
{
    m_frameOffset = std::max(0, offset);
    m_frameHeight = contentHeight;
    m_innerScroll = std::min(m_innerScroll, maxInnerScroll());
    sendScroll();
}

int ReportWebView::maxInnerScroll() const
{
    if (m_frameHeight < 0 || m_documentHeight < 0) {
        return 0;
    }
    return std::max(0, m_documentHeight - m_frameHeight);
}

void ReportWebView::sendScroll()
{
    if (!m_shellLoaded || !m_document || documentOffset() == m_sentScroll) {
        return;
    }
    m_sentScroll = documentOffset();
    m_page->runJavaScript(u"document.scrollingElement.scrollTop = %1"_s.arg(m_sentScroll),
                          QWebEngineScript::ApplicationWorld);
}

void ReportWebView::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    if (m_shellLoaded && m_document && event->size().height() > event->oldSize().height()) {
        repaintDocument();
    }
}

void ReportWebView::repaintDocument()
{
    // With software compositing the engine does not draw the area a view gains by growing until
    // something in the page changes: an invisible outline toggled on the root does that.
    m_repaintToggle = !m_repaintToggle;
    m_page->runJavaScript(
        m_repaintToggle ? u"document.documentElement.style.outline = '0px solid transparent'"_s
                        : u"document.documentElement.style.outline = ''"_s,
        QWebEngineScript::ApplicationWorld);
}

QList<QAction *> ReportWebView::menuActions() const
{
    return {m_page->action(QWebEnginePage::Copy), m_page->action(QWebEnginePage::SelectAll)};
}

void ReportWebView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(menuActions());
    menu->popup(event->globalPos());
    event->accept();
}

void ReportWebView::childEvent(QChildEvent *event)
{
    QWebEngineView::childEvent(event);
    // The engine draws into a child widget of its own, which receives the input events.
    if (event->added() && event->child()->isWidgetType()) {
        event->child()->installEventFilter(this);
    }
}

bool ReportWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched->isWidgetType()) {
        if (forwardWheel(static_cast<QWidget *>(watched), static_cast<QWheelEvent *>(event))) {
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

bool ReportWebView::forwardWheel(QWidget *source, QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    const bool vertical =
        std::abs(angle.y()) > std::abs(angle.x()) || std::abs(pixels.y()) > std::abs(pixels.x());
    if (!vertical) {
        return false;
    }
    // A document taller than its content area scrolls inside it until it reaches its end.
    if (maxInnerScroll() > 0) {
        const int delta = !pixels.isNull() ? pixels.y()
                                           : angle.y() * QApplication::wheelScrollLines()
                                                 * kWheelLinePixels / 120;
        const int scroll = std::clamp(m_innerScroll - delta, 0, maxInnerScroll());
        if (scroll != m_innerScroll) {
            m_innerScroll = scroll;
            sendScroll();
            return true;
        }
    }
    QAbstractScrollArea *area = nullptr;
    for (QWidget *w = parentWidget(); w && !area; w = w->parentWidget()) {
        area = qobject_cast<QAbstractScrollArea *>(w);
    }
    if (!area) {
        return false;
    }
    QWidget *target = area->viewport();
    const QPointF position = target->mapFromGlobal(source->mapToGlobal(event->position()));
    QWheelEvent forwarded(position, event->globalPosition(), pixels, angle, event->buttons(),
                          event->modifiers(), event->phase(), event->inverted(), event->source());
    QCoreApplication::sendEvent(target, &forwarded);
    return true;
}

} // namespace tovrin::ui
