#include "ui/web_panel_makers.h"

#include "ui/run_console/console_card_factory.h"

namespace tovrin::ui {

void WebPanelMakers::installReportsIn(ConsoleCardFactory &factory) const
{
    if (!reportCard) {
        return;
    }
    for (const ConsoleBodyKind kind : {ConsoleBodyKind::htmlReport, ConsoleBodyKind::markdownReport,
                                       ConsoleBodyKind::svgReport}) {
        factory.setMaker(kind, [make = reportCard, kind](const Message &message,
                                                         const ConsoleCardContext &context) {
            return make(kind, message, context);
        });
    }
}

} // namespace tovrin::ui
