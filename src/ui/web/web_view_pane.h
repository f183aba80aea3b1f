#pragma once

#include <QWidget>

#include <functional>

class QUrl;
class QWebEngineView;

namespace tovrin::ui {

class BusyRing;
class WebEngineViewController;

// The part the agent web panes share: a web view made on demand by the controller, moved into the
// pane once it exists and filling it, and a busy ring centred in the pane. The subclass hands
// webView() to its own controller, which owns it, and decides what is visible in refresh().
class WebViewPane : public QWidget
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    ~WebViewPane() override;

    WebEngineViewController &webView() const { return *m_web; }
    BusyRing *busyRing() const { return m_ring; }

protected:
    WebViewPane(LinkHandler linkHandler, QWidget *parent);

    // Called when the pane is shown; the controller starts the web view from here.
    virtual void shown() = 0;
    // Brings every child in line with the controller; called again when the palette changes.
    virtual void refresh() = 0;
    // Lays the children out; the base has placed the ring and the view already.
    virtual void place() {}

    // The controller's view once it exists, a child of this pane from then on; else null.
    QWebEngineView *adoptedView();
    void placeAll();

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    WebEngineViewController *m_web;
    BusyRing *m_ring;
};

} // namespace tovrin::ui
