#pragma once

#include <QWidget>

namespace tovrin::ui {

// The rendered preview of one file of an agent, shown by the file pane. The web views implement
// it in their own library, so the panes build without the web engine.
class FilePreview : public QWidget
{
public:
    using QWidget::QWidget;

    // The full path of the file, a counter whose every change reloads it, and the agent's folder
    // (files outside it are refused).
    virtual void setInputs(const QString &path, int reloadCounter, const QString &agentFolder) = 0;
};

} // namespace tovrin::ui
