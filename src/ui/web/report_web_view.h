#pragma once

#include <QList>
#include <QWebEngineView>

#include <optional>

class QAction;
class QWebEngineProfile;

namespace tovrin::ui {

class ReportWebPage;

// The view of report documents. It loads one page, the report shell, when it is made and keeps
// it: showing a report fills the shell's style block and body in place, so a view taken from the
// pool shows its next report without loading a page. The document's height at the view's width
// comes back with the content and again whenever the document's box changes size (a width
// change, an image decoded late), through a resize observer in the application's own script
// world; the owner makes its content area that high (the view never scrolls vertically by
// itself).
//
// The view may cover only part of that content area: the owner says which part (the frame), and
// the view scrolls the document to match, so a tall report costs the engine only the part on
// screen. A document taller than its content area scrolls inside it with the wheel. Vertical
// wheel scrolling otherwise goes to the scroll area around the view; sideways scrolling stays
// with the page (wide tables and code). Its context menu offers Copy and Select All only.
class ReportWebView final : public QWebEngineView
{
    Q_OBJECT

public:
    explicit ReportWebView(QWebEngineProfile *profile, QWidget *parent = nullptr);

    ReportWebPage *reportPage() const { return m_page; }
    // Shows content under the style sheet css; the document counts as laid out once all of it
    // has been measured. A long one is measured first with only its beginning put in (see
    // isComplete). Empty strings empty the page.
    void showDocument(const QString &css, const QString &content);
    // The document's height at the view's width, -1 until it was measured.
    int documentHeight() const { return m_documentHeight; }
    // The width the document was last measured at, -1 before.
    int measuredWidth() const { return m_measuredWidth; }
    bool isLaidOut() const { return m_documentHeight >= 0 && m_complete; }
    // Whether documentHeight is that of the whole document, not of its beginning only.
    bool isComplete() const { return m_complete; }
    // The view shows the content area of the given height from offset down (offset 0 and the
    // area's height when it shows all of it).
    void setFrame(int offset, int contentHeight);
    // Where the view's top lies in the document.
    int documentOffset() const { return m_frameOffset + m_innerScroll; }
    // The actions of the context menu.
    QList<QAction *> menuActions() const;

Q_SIGNALS:
    // The shown document was measured at the view's width (after it was shown, its size changed
    // or the rest of a long document was put in).
    void documentLaidOut(int height);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Document
    {
        QString css;
        QString content;
    };

    void loadShell();
    void sendDocument();
    void measured(quint64 load, int width, int height, bool complete);
    void sendScroll();
    void repaintDocument();
    int maxInnerScroll() const;
    bool forwardWheel(QWidget *source, QWheelEvent *event);

    ReportWebPage *m_page;
    bool m_shellLoaded = false;
    // What the view shows (sent again should the page have to be loaded again).
    std::optional<Document> m_document;
    quint64 m_loadNumber = 0;
    bool m_repaintToggle = false;
    int m_documentHeight = -1;
    bool m_complete = false;
    int m_measuredWidth = -1;
    int m_frameOffset = 0;
    int m_frameHeight = -1;
    int m_innerScroll = 0;
    // The scroll position last sent to the page, -1 when the page may be anywhere.
    int m_sentScroll = -1;
};

} // namespace tovrin::ui
