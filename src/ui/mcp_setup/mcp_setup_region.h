#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

class QLabel;

namespace tovrin::ui {

// A plain-text label of the page in style's size and weight. Its colour follows the theme in
// use: the text colour, or the muted one for the on-surface-variant role.
QLabel *mcpSetupLabel(const QString &text, const TextStyle &style, QWidget *parent);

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
