#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tovrin::ui {

// The rendered preview of one file of an agent, shown by the file pane: a widget and how to hand
// it its inputs. The web views make it in their own library, so the panes build without the web
// engine.
struct FilePreview
{
    QWidget *widget = nullptr;
    // The full path of the file, a counter whose every change reloads it, and the agent's folder
    // (files outside it are refused).
    std::function<void(const QString &path, int reloadCounter, const QString &agentFolder)>
        setInputs;
};

} // namespace tovrin::ui
