#include "ui/web/report_web_view.h"

#include "ui/web/report_web_page.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QWebEngineScript>
#include <QWheelEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Runs in the application's own script world, so it works with page scripts off. The root
// element's box is the document's height whatever the view's height is.
const QString kMeasureScript =
    u"Math.ceil(document.documentElement.getBoundingClientRect().height)"_s;

} // namespace

ReportWebView::ReportWebView(QWebEngineProfile *profile, QWidget *parent)
    : QWebEngineView(parent)
    , m_page(new ReportWebPage(profile, this))
{
    setPage(m_page);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::ClickFocus);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) {
        m_loaded = true;
        measure();
    });
    // Late content (an image decoded after the load) changes the document's size.
    connect(m_page, &QWebEnginePage::contentsSizeChanged, this, [this] {
        if (m_loaded) {
            measure();
        }
    });
}

void ReportWebView::showDocument(const QString &html)
{
    ++m_loadNumber;
    m_loaded = false;
    m_scrollsInside = false;
    m_documentHeight = -1;
    m_measuredWidth = -1;
    m_page->loadDocument(html);
}

void ReportWebView::letDocumentScroll()
{
    m_scrollsInside = true;
    m_page->runJavaScript(u"document.documentElement.style.overflowY = 'auto'"_s,
                          QWebEngineScript::ApplicationWorld);
}

void ReportWebView::measure()
{
    const quint64 load = m_loadNumber;
    const int width = this->width();
    QPointer<ReportWebView> self(this);
    m_page->runJavaScript(
        kMeasureScript, QWebEngineScript::ApplicationWorld, [self, load, width](const QVariant &v) {
            if (!self || self->m_loadNumber != load) {
                return;
            }
            bool ok = false;
            const int height = int(std::lround(v.toDouble(&ok)));
            if (!ok || height < 0) {
                return;
            }
            const bool changed = height != self->m_documentHeight || width != self->m_measuredWidth;
            self->m_documentHeight = height;
            self->m_measuredWidth = width;
            if (changed) {
                Q_EMIT self->documentLaidOut(height);
            }
        });
}

void ReportWebView::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    if (!m_loaded) {
        return;
    }
    if (width() != m_measuredWidth) {
        measure();
    }
    if (event->size().height() > event->oldSize().height()) {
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
    if (!vertical || m_scrollsInside) {
        return false;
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
