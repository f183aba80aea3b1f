#pragma once

#include "ui/web_panel_makers.h"

#include <QString>

#include <memory>

class QLibrary;

namespace tovrin {

class ExternalUrlService;

namespace ui {
class WebPanels;
}

// The module of the web panels (page viewers, HTML previews, report cards), which links the web
// engine. It is loaded the first time a web panel is needed, never at start-up. A module that is
// missing or broken is logged once; the panels then show a message in their place.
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

    // Makers for the main window that load the module when they first make a panel; they keep
    // the module. Where it cannot be used, each makes a label naming what could not be shown.
    static ui::WebPanelMakers makers(std::shared_ptr<WebModule> module);

private:
    void load();

    ExternalUrlService &m_urls;
    QString m_path;
    bool m_tried = false;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<ui::WebPanels> m_panels;
};

} // namespace tovrin
