#pragma once

#include <QWidget>

namespace tovrin::ui {

// One of the three regions of the MCP setup page: a rounded panel in the low surface colour
// with a faint outline, painted in the colours of the theme in use.
class McpSetupRegion : public QWidget
{
    Q_OBJECT

public:
    explicit McpSetupRegion(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tovrin::ui
