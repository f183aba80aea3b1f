#pragma once

#include <QWidget>

namespace tovrin::ui {

// The view shown below the title bar while the home screen starts: product name, tagline and
// status line, without controls.
class StartupSplash final : public QWidget
{
    Q_OBJECT

public:
    explicit StartupSplash(QWidget *parent = nullptr);
};

} // namespace tovrin::ui
