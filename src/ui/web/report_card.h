#pragma once

#include "ui/run_console/console_card_body.h"
#include "ui/run_console/report_document.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace tovrin::ui {

class ReportWebView;
class TextBlock;

// The card of a report in the Run Console: a full-width box with a faint tint, a thin outline and
// rounded corners; a header with the kind's icon in the primary colour and the bold title; an
// optional summary line; the report's document in a web view; then one small muted line per
// notice with a message. The web view is borrowed from the report pool while the card is shown
// and given back when it is hidden; until its document is laid out the content keeps the height
// the document had last time (or an estimate). The view covers the part of the content that is
// on screen (with a margin), not all of a tall document: the card follows its place in the
// window as the widgets around it move. A theme change shows the document again in the new
// style.
class ReportCard : public ConsoleCardBody
{
    Q_OBJECT

public:
    enum class Kind {
        html,
        markdown,
        svg,
    };
    using LinkHandler = std::function<void(const QUrl &url)>;

    struct Content
    {
        Kind kind = Kind::html;
        QString title;
        QString summary;
        // The HTML put into the document after the theme's style block.
        QString html;
        ReportDocument::Layout layout = ReportDocument::Layout::flow;
        // With a size the content is as wide as the card and width / height as high.
        std::optional<QSizeF> aspectSize;
        // The notices' messages, in order.
        QStringList notices;
    };

    static constexpr int kPadding = 12;
    static constexpr int kGap = 8;
    static constexpr int kIconSize = 20;
    // The content's height before its document was ever laid out.
    static constexpr int kEstimatedContentHeight = 120;
    // The tallest the content gets; a taller document scrolls inside it.
    static constexpr int kMaxContentHeight = 12000;
    // How far beyond the window's edge the view reaches, so that scrolling a little shows
    // drawn content at once.
    static constexpr int kViewMargin = 256;

    ReportCard(Content content, LinkHandler linkHandler, QWidget *parent = nullptr);
    ~ReportCard() override;

    // The messages of the notices that have a non-empty one, in order; entries that are not
    // maps give nothing.
    static QStringList noticeMessages(const std::vector<nlohmann::ordered_json> &notices);

    Kind kind() const { return m_content.kind; }
    TextBlock *titleBlock() const { return m_title; }
    // Null without a summary.
    TextBlock *summaryBlock() const { return m_summary; }
    const QList<TextBlock *> &noticeBlocks() const { return m_notices; }
    // The view while the card is shown, else null.
    ReportWebView *webView() const;
    // Where the content lies in the card.
    QRect contentRect() const;
    // True once the shown document has been laid out at the card's width.
    bool isContentLaidOut() const { return m_laidOut; }
    // The full page the web view shows, in the theme in use.
    QString document() const;
    // The style sheet of the page in the theme in use.
    QString styleSheet() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int headerHeight(int innerWidth) const;
    int contentHeight(int innerWidth) const;
    void placeChildren();
    // Puts the view over the part of content that shows in the window.
    void placeView(const QRect &content);
    // Follows the moves of the widgets around the card while it has a view.
    void watchAncestors(bool watch);
    void attachView();
    void detachView();
    void onDocumentLaidOut(int height);

    Content m_content;
    LinkHandler m_linkHandler;
    size_t m_key;
    TextBlock *m_title;
    TextBlock *m_summary = nullptr;
    QList<TextBlock *> m_notices;
    QPointer<ReportWebView> m_view;
    QList<QPointer<QWidget>> m_watched;
    bool m_laidOut = false;
    // The document height last seen, -1 before any.
    int m_documentHeight = -1;
};

} // namespace tovrin::ui
