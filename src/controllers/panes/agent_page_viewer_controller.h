#pragma once

#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class WebViewController;

// The logic of the agent page viewer: before every load it has the scalar service write the
// page's subscribed values into the file, then reads the page and loads its file. Each load
// carries a number, and the result of a load that is no longer the newest is dropped. A toggle
// shows an overlay that outlines every "data-bind" element with its key; it is applied again
// after each completed navigation while it is on, unless the document already carries it.
class AgentPageViewerController final : public QObject
{
    Q_OBJECT

public:
    struct Inputs
    {
        // Empty without an agent.
        QString agentId;
        QString pageName;
        int refreshCounter = 0;

        bool operator==(const Inputs &) const = default;
    };

    // What the viewer shows.
    enum class Display {
        error,
        busy,
        page,
        notFound,
    };

    explicit AgentPageViewerController(std::unique_ptr<WebViewController> view,
                                       QObject *parent = nullptr);
    ~AgentPageViewerController() override;
    Q_DISABLE_COPY_MOVE(AgentPageViewerController)

    // Every rebuild of the viewer; a change of agent, page or counter loads the page again
    // (after initialisation has ended when it comes earlier).
    void setInputs(Inputs inputs);
    // The viewer was first displayed: initialisation, then the first load.
    void show();
    // The overlay button: flips the flag at once and, while a page is shown, runs the overlay.
    void toggleBindOverlay();

    const Inputs &inputs() const { return m_inputs; }
    bool isInitialized() const { return m_initialized; }
    bool isLoading() const { return m_loading; }
    bool isPageFound() const { return m_pageFound; }
    bool isOverlayShown() const { return m_overlayShown; }
    Display display() const;
    // The error shown centred: a failed initialisation or a failed load.
    QString errorText() const;
    // "Page "<name>" not found."
    QString notFoundText() const;
    // "Show data bindings" or "Hide data bindings".
    QString overlayTooltip() const;
    WebViewController &view() const { return *m_view; }
    TaskScope &tasks() { return m_tasks; }

    // The fixed script that switches the overlay; it answers "on" or "off".
    static const QString &overlayScript();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> initialize();
    QCoro::Task<> loadPage(quint64 number);
    QCoro::Task<> restoreOverlay();
    QCoro::Task<> runOverlay();
    void startLoad();

    std::unique_ptr<WebViewController> m_view;
    Inputs m_inputs;
    bool m_shown = false;
    bool m_initialized = false;
    bool m_initializing = false;
    bool m_loading = true;
    bool m_pageFound = false;
    bool m_overlayShown = false;
    QString m_initializationError;
    QString m_loadError;
    quint64 m_loadNumber = 0;
    TaskScope m_tasks;
};

} // namespace tovrin
