#pragma once

#include "ui/web/guarded_web_page.h"

namespace tovrin::ui {

// The page of a report: it accepts only the load of the report document it is given. A link the
// user clicks to an http, https or mailto address goes to the link handler and the page stays
// where it is; every other navigation, new windows and every permission request are refused.
class ReportWebPage final : public GuardedWebPage
{
    Q_OBJECT

public:
    explicit ReportWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Shows html as the page's document (scripts stay off, as the profile says).
    void loadDocument(const QString &html);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    // Set while a document handed to loadDocument has not started loading yet.
    bool m_awaitingDocument = false;
};

} // namespace tovrin::ui
