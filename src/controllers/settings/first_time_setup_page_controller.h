#pragma once

#include "controllers/settings/first_time_setup_page_rules.h"
#include "models/ollama_setup_status.h"
#include "services/task_scope.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QTimer;

namespace tovrin {

class AppConfigService;
class FirstTimeSetupService;
class LlmModelCatalogService;
class LlmService;
class OllamaSetupService;

// The logic of the first-run setup page: the provider, key and model texts, the local runtime's
// status, the OpenAI model check with its debounce, Download Model and Save and Continue. Every
// operation catches its failures into the page's messages. After each wait an operation changes
// the page only while it is shown; of two runs of the OpenAI check or of the runtime check, the
// newer one's result wins. Writes one "[first-time-page] " trace line per step, never holding
// the API key.
class FirstTimeSetupPageController final : public QObject
{
    Q_OBJECT

public:
    // The local runtime's three calls.
    struct RuntimeCalls
    {
        using StatusCallback = std::function<void(const OllamaSetupStatus &)>;
        std::function<QCoro::Task<OllamaSetupStatus>(QString model)> checkReadiness;
        std::function<QCoro::Task<OllamaSetupStatus>(QString model, StatusCallback onStatus)>
            ensureReady;
        std::function<QCoro::Task<>()> openManualInstall;

        // The calls of the product's service, which must outlive every call.
        static RuntimeCalls through(OllamaSetupService &service);
    };

    // What the page works with; every reference must outlive the page's operations.
    struct Services
    {
        AppConfigService &appConfigService;
        LlmService &llmService;
        LlmModelCatalogService &llmModelCatalogService;
        FirstTimeSetupService &firstTimeSetupService;
        RuntimeCalls runtime;
        // Re-resolves every path after a save: AppPaths::initialize in the program.
        std::function<QCoro::Task<>()> reinitializeAppPaths;
        // Where the completion event is sent from: it outlives the page, which closes at once.
        TaskScope &backgroundTasks;
    };

    // Receives each trace line; the program's sink writes it to standard output.
    using TraceSink = std::function<void(const QString &line)>;
    static TraceSink standardOutputTrace();

    explicit FirstTimeSetupPageController(Services services, TraceSink trace = {},
                                          QObject *parent = nullptr);
    ~FirstTimeSetupPageController() override;
    Q_DISABLE_COPY_MOVE(FirstTimeSetupPageController)

    const FirstTimeSetupPageState &state() const { return m_state; }
    bool isShown() const { return m_shown; }
    // Set once the page closed: true only after a successful save.
    bool result() const { return m_result; }

    // The page opens: writes "open" and starts the load.
    void open();
    // The page goes (any way but a save): the pending debounce is cancelled and the texts are
    // released; running work goes on but changes nothing.
    void close(bool result = false);
    // "Cancel": closes with false unless a save or a download runs.
    void cancel();
    bool canCancel() const;
    // Whether the page offers its own close control now.
    bool offersCloseControl() const;

    // The user's typing and choices.
    void changeProvider(const QString &provider);
    void setApiKeyText(const QString &text);
    void setRemoteModelText(const QString &text);
    void chooseOpenAiModel(const QString &model);
    void chooseLocalModel(const QString &model);

    QCoro::Task<> loadInitialValues();
    // Restarts the 600 ms wait before the OpenAI model check.
    void scheduleOpenAiModelsRefresh();
    QCoro::Task<> refreshOpenAiModels();
    QCoro::Task<> refreshRuntimeStatus();
    QCoro::Task<> downloadSelectedModel();
    QCoro::Task<> saveAndContinue();
    // "Install Ollama" and "Manual Install": the download page in the browser.
    QCoro::Task<> openInstallPage();
    QCoro::Task<> openManualInstall();

    // Work the page started and does not await.
    TaskScope &tasks() { return m_tasks; }
    bool isDebouncePending() const;
    // Test seam: the debounce's wait.
    void setDebounceIntervalForTesting(int milliseconds) { m_debounceMs = milliseconds; }

Q_SIGNALS:
    void changed();
    // Emitted once, when the page goes; result() tells how.
    void closed();

private:
    void trace(const QString &line) const;
    void rememberSecret(const QString &key);
    QCoro::Task<> openDownloadPage(QString failurePrefix);
    void onDebounceFired();

    Services m_services;
    TraceSink m_trace;
    FirstTimeSetupPageState m_state;
    TaskScope m_tasks;
    QTimer *m_debounce = nullptr;
    int m_debounceMs = 600;
    bool m_shown = false;
    bool m_result = false;
    quint64 m_openAiCheck = 0;
    quint64 m_runtimeCheck = 0;
    // The keys the page has held, kept out of the trace.
    QStringList m_secrets;
    // The API key as typed last; a shorter text than this cannot be a key, and hiding it would
    // cut up ordinary words of the trace.
    static constexpr qsizetype kShortestTypedSecret = 8;
    QString m_typedSecret;
};

} // namespace tovrin
