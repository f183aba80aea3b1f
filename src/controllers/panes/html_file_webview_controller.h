#pragma once

#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class WebViewController;

// The logic of the HTML preview of an agent file: on first display it initialises its web view
// (a failure is final and shown as "WebView failed to initialize: <reason>"), then loads the
// file; after initialisation it loads again whenever the path or the reload counter changes.
// Before initialisation a change only updates what the first load will use.
class HtmlFileWebviewController final : public QObject
{
    Q_OBJECT

public:
    struct Inputs
    {
        // The full path of the file; trimmed, an empty path loads nothing.
        QString path;
        int reloadCounter = 0;
        // The agent's folder: files outside it are refused.
        QString agentFolder;
    };

    explicit HtmlFileWebviewController(std::unique_ptr<WebViewController> view,
                                       QObject *parent = nullptr);
    ~HtmlFileWebviewController() override;
    Q_DISABLE_COPY_MOVE(HtmlFileWebviewController)

    void setInputs(Inputs inputs);
    // The view was first displayed: initialisation starts (once).
    void show();

    bool isInitialized() const { return m_initialized; }
    // The text shown instead of the page after a failed initialisation, else empty.
    QString errorText() const;
    WebViewController &view() const { return *m_view; }
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> initialize();
    void load();

    std::unique_ptr<WebViewController> m_view;
    Inputs m_inputs;
    bool m_shown = false;
    bool m_initialized = false;
    QString m_initializationError;
    TaskScope m_tasks;
};

} // namespace tovrin
