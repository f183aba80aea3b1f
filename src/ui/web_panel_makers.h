#pragma once

#include "controllers/home/editor_tab_content.h"
#include "controllers/run_console/run_console_rules.h"
#include "ui/panes/file_preview.h"

#include <functional>

class QWidget;

namespace tovrin {
struct Message;
}

namespace tovrin::ui {

class ConsoleCardFactory;
struct ConsoleCardContext;

// How the main window makes its web panels: the page viewer of a page tab, the file pane's
// rendered preview and the report card bodies of the Run Console. Each maker may be unset; the
// panes then show what they show without the web views.
struct WebPanelMakers
{
    // A new page viewer (current null), or current handed content's inputs; returns the viewer.
    std::function<QWidget *(const PageTabContent &content, QWidget *current)> pageViewer;
    std::function<FilePreview()> filePreview;
    // The body of a report card of kind; null when the message does not read as that report.
    std::function<QWidget *(ConsoleBodyKind kind, const Message &message,
                            const ConsoleCardContext &context)>
        reportCard;

    // Adds the report kinds (HTML, Markdown, SVG) to factory when reportCard is set.
    void installReportsIn(ConsoleCardFactory &factory) const;
};

} // namespace tovrin::ui
