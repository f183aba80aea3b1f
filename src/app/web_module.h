#pragma once

#include "ui/web_panel_makers.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLibrary;

namespace tovrin {

class ExternalUrlService;
class WebPanelSlot;

namespace ui {
class WebPanels;
}

// The module of the web panels (page viewers, HTML previews, report cards), which links the web
// engine. It is loaded the first time a web panel is shown, after that panel's first paint, so
// never before the window has painted at start-up. A module that is missing or broken is logged
// once; the panels then show a message in their place.
class WebModule final
{
public:
    // urls opens the links of the web panels and must outlive them; path names the module as
    // QLibrary takes it (without its system prefix and suffix, or the whole file name).
    WebModule(ExternalUrlService &urls, QString path);
    ~WebModule();
    Q_DISABLE_COPY_MOVE(WebModule)

    // The module beside the application library: "app_web" in the program's "data" folder.
    static QString defaultPath();

    // The panels, the module loaded on the first call; null when it cannot be used.
    ui::WebPanels *panels();
    bool isLoaded() const { return m_panels != nullptr; }

    // Makers for the main window; they keep the module. Until the module has been loaded they
    // make slots (WebPanelSlot) that make the panel once shown. Where the module cannot be
    // used, a label naming what could not be shown stands in the panel's place.
    static ui::WebPanelMakers makers(std::shared_ptr<WebModule> module);

private:
    void load();
    // What make gives once the module has been tried; before that, a slot that calls it.
    QWidget *madeOrSlot(std::function<QWidget *()> make, std::weak_ptr<WebModule> self);
    void fillWaitingSlots();
    QWidget *pageViewer(const PageTabContent &content, QWidget *current);
    ui::FilePreview filePreview();
    QWidget *reportCard(ConsoleBodyKind kind, const Message &message,
                        const ui::ConsoleCardContext &context);

    ExternalUrlService &m_urls;
    QString m_path;
    bool m_tried = false;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<ui::WebPanels> m_panels;
    QList<QPointer<WebPanelSlot>> m_waiting;
};

} // namespace tovrin
