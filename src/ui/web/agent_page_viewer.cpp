/*
 * Turns the controller's state into what the pane shows: the web view with its overlay button, a
 * ring, or a message with or without an icon. Inputs, showing and button clicks go to
 * AgentPageViewerController, and its changed signal runs refresh, which sets texts, colours and
 * visibility and then has everything placed. The pane's own children have no layout; place
 * computes their geometry.
 */
#include "ui/web/agent_page_viewer.h"

#include "ui/web/round_icon_button.h"
#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kPageIconSize = 48;
constexpr int kIconGap = 12;
constexpr int kButtonInset = 8;

} // namespace

// The unique_ptr passes ownership of the object behind webView() to the controller, so nothing
// else may delete it. As a member, m_controller is destroyed before the base class, whose
// destructor therefore must not use webView().
AgentPageViewer::AgentPageViewer(LinkHandler linkHandler, QWidget *parent)
    : WebViewPane(std::move(linkHandler), parent)
    , m_controller(std::make_unique<AgentPageViewerController>(
          std::unique_ptr<WebViewController>(&webView())))
    , m_icon(new QLabel(this))
    , m_message(new QLabel(this))
    , m_overlayButton(new RoundIconButton(this))
{
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_icon->setAlignment(Qt::AlignCenter);
    connect(m_overlayButton, &QAbstractButton::clicked, m_controller.get(),
            &AgentPageViewerController::toggleBindOverlay);
    connect(m_controller.get(), &AgentPageViewerController::changed, this,
            &AgentPageViewer::refresh);
    refresh();
}

AgentPageViewer::~AgentPageViewer() = default;

void AgentPageViewer::setInputs(const QString &agentId, const QString &pageName, int refreshCounter)
{
    m_controller->setInputs(
        {.agentId = agentId, .pageName = pageName, .refreshCounter = refreshCounter});
}

void AgentPageViewer::shown()
{
    m_controller->show();
}

void AgentPageViewer::refresh()
{
    using Display = AgentPageViewerController::Display;
    const ThemeRoles &roles = ThemeRoles::current();
    const Display display = m_controller->display();
    // The parent is looked at before adoptedView() is called, so the tab order is set for a view
    // that was not yet a child of this pane and left alone on later refreshes.
    QWebEngineView *const before = webView().view();
    const bool adopting = before && before->parentWidget() != this;
    QWebEngineView *view = adoptedView();
    if (adopting) {
        // The button follows the page in the focus order.
        setTabOrder(view, m_overlayButton);
    }
    busyRing()->setVisible(display == Display::busy);
    // There may be no view yet, for instance before the web view has started.
    if (view) {
        view->setVisible(display == Display::page);
    }

    const bool overlay = m_controller->isOverlayShown();
    m_overlayButton->setGlyph(overlay ? u"grid_on"_s : u"grid_4x4"_s,
                              overlay ? ThemeRole::primary : ThemeRole::onSurfaceVariant);
    m_overlayButton->setToolTip(m_controller->overlayTooltip());
    m_overlayButton->setAccessibleName(m_controller->overlayTooltip());
    m_overlayButton->setVisible(display == Display::page);
    // A child widget added later lies above earlier ones, so a newly adopted view would cover the
    // button without this.
    m_overlayButton->raise();

    m_icon->setVisible(display == Display::notFound);
    m_icon->setPixmap(PaneFonts::icon(u"description"_s, ThemeRole::onSurfaceVariant)
                          .pixmap(kPageIconSize, kPageIconSize));
    // While busy or showing the page, the message keeps its old text and colour; it is hidden
    // below in those states.
    if (display == Display::notFound) {
        m_message->setText(m_controller->notFoundText());
        m_message->setStyleSheet(u"color: %1;"_s.arg(cssRgba(roles.onSurfaceVariant)));
    } else if (display == Display::error) {
        m_message->setText(m_controller->errorText());
        m_message->setStyleSheet(u"color: %1;"_s.arg(cssRgba(roles.error)));
    }
    m_message->setVisible(display == Display::notFound || display == Display::error);
    // Comes last because place reads the message's height for its new text and whether the icon is
    // shown.
    placeAll();
}

void AgentPageViewer::place()
{
    const QSize button = m_overlayButton->sizeHint();
    m_overlayButton->setGeometry(width() - kButtonInset - button.width(), kButtonInset,
                                 button.width(), button.height());
    // 16 is left free on either side; the lower bound keeps the width positive when the pane is
    // narrower than that.
    const int textWidth = std::max(1, width() - 32);
    const int textHeight = m_message->heightForWidth(textWidth);
    // Asks whether the icon would be visible if the pane were, so the placement is also right
    // while the pane itself is hidden.
    if (m_icon->isVisibleTo(this)) {
        // Centres icon, gap and text as one block: with a height of 400 and text 40 high, the icon
        // starts at 150 and the text at 210, ending at 250 with 150 left below.
        const int top = (height() - kPageIconSize - kIconGap - textHeight) / 2;
        m_icon->setGeometry((width() - kPageIconSize) / 2, top, kPageIconSize, kPageIconSize);
        m_message->setGeometry(16, top + kPageIconSize + kIconGap, textWidth, textHeight);
    } else {
        m_message->setGeometry(16, (height() - textHeight) / 2, textWidth, textHeight);
    }
}

} // namespace tovrin::ui
