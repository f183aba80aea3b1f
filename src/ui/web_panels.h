#pragma once

#include "controllers/home/editor_tab_content.h"
#include "controllers/run_console/run_console_rules.h"
#include "ui/panes/file_preview.h"

class QWidget;

namespace tovrin {
class ExternalUrlService;
struct Message;
} // namespace tovrin

namespace tovrin::ui {

struct ConsoleCardContext;

// The panels that show web content: the page viewer of a page tab, the file pane's rendered
// preview and the bodies of the Run Console's report cards. They live in a module of their own,
// loaded when the first of them is needed, so that starting the program never loads the web
// engine; this interface is all the rest of the program sees of them.
class WebPanels
{
public:
    virtual ~WebPanels() = default;

    // The page viewer of content: a new one (current null), or current handed content's inputs.
    virtual QWidget *pageViewer(const PageTabContent &content, QWidget *current) = 0;
    // A new rendered preview of an agent's HTML file.
    virtual FilePreview filePreview() = 0;
    // A new body for a report card of kind (an HTML, Markdown or SVG report); null when the
    // message's payload does not read as that report or kind is no report.
    virtual QWidget *reportCard(ConsoleBodyKind kind, const Message &message,
                                const ConsoleCardContext &context) = 0;
};

// The module's entry: the panels, owned by the caller, opening links through urls, which must
// outlive them.
using WebPanelsEntry = WebPanels *(*)(ExternalUrlService *urls);
inline constexpr char kWebPanelsEntryName[] = "tovrinWebPanels";

} // namespace tovrin::ui
