#pragma once

#include "controllers/html_file_webview_controller.h"
#include "ui/file_preview.h"

#include <functional>

class QLabel;

namespace tovrin::ui {

class BusyRing;
class WebEngineViewController;

// The rendered preview of an agent's HTML file: a ring until the web view is initialised, then
// the view filling the area, or centred in the error colour "WebView failed to initialize: "
// and the reason. Links to the web open in the browser through the link handler.
class HtmlFileWebview final : public FilePreview
{
    Q_OBJECT

public:
    using LinkHandler = std::function<void(const QUrl &url)>;

    explicit HtmlFileWebview(LinkHandler linkHandler, QWidget *parent = nullptr);
    ~HtmlFileWebview() override;

    // The full path of the file, the preview's reload counter and the agent's folder (files
    // outside it are refused).
    void setInputs(const QString &path, int reloadCounter, const QString &agentFolder) override;

    HtmlFileWebviewController &controller() const { return *m_controller; }
    WebEngineViewController &webView() const { return *m_web; }
    QLabel *errorLabel() const { return m_error; }
    BusyRing *busyRing() const { return m_ring; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void place();

    WebEngineViewController *m_web;
    std::unique_ptr<HtmlFileWebviewController> m_controller;
    BusyRing *m_ring;
    QLabel *m_error;
};

} // namespace tovrin::ui
