/*
 * Stands in for a real web view in tests: it logs the calls it gets and lets the test decide how
 * and when they end. Tests set the public fields first, run the logic, then read the logs, and
 * send the signals by hand through release() and completeNavigation().
 */
#pragma once

#include "controllers/panes/web_view_controller.h"
#include "models/exceptions.h"
#include "services/signal_wait.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tovrin::test {

// A web view that records what the logic asks of it. Initialisation ends at once, or when
// released while held, with the failure set; scripts answer through scriptAnswer.
class RecordingWebViewController final : public WebViewController
{
    Q_OBJECT

public:
    QCoro::Task<> initialize() override
    {
        ++initializeCalls;
        if (holdInitialization) {
            // The view may be deleted during the wait. The pointer is null then, and the throw
            // keeps the code below from reading members of a deleted object.
            QPointer<RecordingWebViewController> self(this);
            co_await waitForSignal(this, &RecordingWebViewController::released);
            if (!self) {
                throw Exception(QStringLiteral("disposed"));
            }
        }
        // Read after the hold, so a test can still set the failure while initialisation waits.
        if (failure) {
            throw Exception(*failure);
        }
    }
    void setFileRoot(const QString &folder) override { fileRoot = folder; }
    void loadUrl(const QUrl &url) override
    {
        // Logged before the hook runs, so onLoad already finds the address in loads.
        loads.append(url);
        if (onLoad) {
            onLoad(url);
        }
    }
    QCoro::Task<QString> runScript(QString script) override
    {
        scripts.append(script);
        // Without scriptAnswer each script yields an empty string.
        co_return scriptAnswer ? scriptAnswer(script) : QString();
    }
    void dispose() override
    {
        disposed = true;
        if (onDispose) {
            onDispose();
        }
    }

    void release() { Q_EMIT released(); }
    void completeNavigation() { Q_EMIT navigationCompleted(); }

    bool holdInitialization = false;
    std::optional<QString> failure;
    int initializeCalls = 0;
    QString fileRoot;
    QList<QUrl> loads;
    std::function<void(const QUrl &)> onLoad;
    QStringList scripts;
    std::function<QString(const QString &)> scriptAnswer;
    bool disposed = false;
    std::function<void()> onDispose;

Q_SIGNALS:
    void released();
};

} // namespace tovrin::test
