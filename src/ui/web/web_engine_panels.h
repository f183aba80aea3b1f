#pragma once

#include "ui/run_console/console_card_factory.h"
#include "ui/web/report_cards.h"
#include "ui/web_panels.h"

namespace tovrin::ui {

// The web panels over the web engine: page viewers, HTML file previews and report card bodies,
// whose web links open in the browser through the program's URL service.
class WebEnginePanels final : public WebPanels
{
public:
    explicit WebEnginePanels(ExternalUrlService &urls);
    Q_DISABLE_COPY_MOVE(WebEnginePanels)

    QWidget *pageViewer(const PageTabContent &content, QWidget *current) override;
    FilePreview filePreview() override;
    QWidget *reportCard(ConsoleBodyKind kind, const Message &message,
                        const ConsoleCardContext &context) override;

private:
    ReportCards m_reports;
    ConsoleCardFactory m_reportMakers;
};

} // namespace tovrin::ui
