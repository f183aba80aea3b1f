#include "ui/web/web_engine_panels.h"

#include <type_traits>

// The web panels module's entry: the panels over the web engine, owned by the caller. The
// module is loaded only when the first web panel is needed.
extern "C" Q_DECL_EXPORT tovrin::ui::WebPanels *tovrinWebPanels(tovrin::ExternalUrlService *urls)
{
    if (!urls) {
        return nullptr;
    }
    return new tovrin::ui::WebEnginePanels(*urls);
}

static_assert(std::is_same_v<decltype(&tovrinWebPanels), tovrin::ui::WebPanelsEntry>,
              "the entry must match the type the loader resolves it as");
