#pragma once

#include "controllers/panes/html_file_webview_controller.h"
#include "ui/web/web_view_pane.h"

class QLabel;

namespace tovrin::ui {

// The rendered preview of an agent's HTML file: a ring until the web view is initialised, then
// the view filling the area, or centred in the error colour "WebView failed to initialize: "
// and the reason. Links to the web open in the browser through the link handler.
class HtmlFileWebview final : public WebViewPane
{
    Q_OBJECT

public:
    explicit HtmlFileWebview(LinkHandler linkHandler, QWidget *parent = nullptr);
    ~HtmlFileWebview() override;

    // The full path of the file, the preview's reload counter and the agent's folder (files
    // outside it are refused).
    void setInputs(const QString &path, int reloadCounter, const QString &agentFolder);

    HtmlFileWebviewController &controller() const { return *m_controller; }
    QLabel *errorLabel() const { return m_error; }

private:
    void shown() override;
    void refresh() override;
    void place() override;

    std::unique_ptr<HtmlFileWebviewController> m_controller;
    QLabel *m_error;
};

} // namespace tovrin::ui
