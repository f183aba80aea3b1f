#pragma once

#include <QList>
#include <QWebEngineView>

class QAction;
class QWebEngineProfile;

namespace tovrin::ui {

class ReportWebPage;

// The view of one report document: it measures the document after each load and each change of
// width and reports the height it needs, so that its owner can make it exactly that high (it
// never scrolls vertically itself). Vertical wheel and touchpad scrolling over it goes to the
// scroll area around it; sideways scrolling stays with the page (wide tables and code). Its
// context menu offers Copy and Select All only.
class ReportWebView final : public QWebEngineView
{
    Q_OBJECT

public:
    explicit ReportWebView(QWebEngineProfile *profile, QWidget *parent = nullptr);

    ReportWebPage *reportPage() const { return m_page; }
    // Loads html; the document counts as laid out once it has loaded and been measured.
    void showDocument(const QString &html);
    // The document's height at the view's width, -1 until it was measured.
    int documentHeight() const { return m_documentHeight; }
    bool isLaidOut() const { return m_documentHeight >= 0; }
    // A document taller than the view may be scrolls inside it: the wheel then stays with it.
    void letDocumentScroll();
    // The actions of the context menu.
    QList<QAction *> menuActions() const;

Q_SIGNALS:
    // The loaded document was measured at the view's width (after a load or a width change).
    void documentLaidOut(int height);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure();
    void repaintDocument();
    bool forwardWheel(QWidget *source, QWheelEvent *event);

    ReportWebPage *m_page;
    quint64 m_loadNumber = 0;
    bool m_loaded = false;
    bool m_scrollsInside = false;
    bool m_repaintToggle = false;
    int m_documentHeight = -1;
    int m_measuredWidth = -1;
};

} // namespace tovrin::ui
