#pragma once

#include "ui/widgets/theme_roles.h"

#include <QString>
#include <QWidget>

namespace tovrin::ui {

// One named icon glyph at a fixed size, in the colour of a theme role; drawn when painted, so it
// is sharp at every device pixel ratio.
class IconView final : public QWidget
{
    Q_OBJECT

public:
    IconView(const QString &name, ThemeRole role, int size, QWidget *parent = nullptr);

    const QString &iconName() const { return m_name; }
    ThemeRole role() const { return m_role; }
    void setRole(ThemeRole role);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    ThemeRole m_role;
};

} // namespace tovrin::ui
