#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace tovrin {

// An embedded web view as the screens' logic sees it, free of web-engine types, so that the
// logic of the views tests headless. The view refuses file URLs outside its file root.
class WebViewController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes once the view can show pages (an empty page has loaded). Throws Exception with
    // the reason when it cannot start (its render process ended, the empty page failed).
    virtual QCoro::Task<> initialize() = 0;
    // The folder whose files the page may load; file URLs elsewhere are refused.
    virtual void setFileRoot(const QString &folder) = 0;
    // Starts loading url; completion is reported by navigationCompleted.
    virtual void loadUrl(const QUrl &url) = 0;
    // Runs script in the page and gives its result as text (empty for none). Throws Exception
    // when the view is disposed before it answers.
    virtual QCoro::Task<QString> runScript(QString script) = 0;
    // Tears the view down; pending scripts end with an exception.
    virtual void dispose() = 0;

Q_SIGNALS:
    // A navigation of the main frame finished (a load, a reload, an anchor within the page).
    void navigationCompleted();
};

} // namespace tovrin
