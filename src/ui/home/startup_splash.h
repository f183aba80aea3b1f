#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {
class ThemeNotifier;
}

namespace tovrin::ui {

// The view shown below the title bar while the home screen starts: a backdrop in the theme's
// surface shades with two soft glows, a badge, the product name, tagline and status line. It has
// no controls and follows theme changes.
class StartupSplash final : public QWidget
{
    Q_OBJECT

public:
    explicit StartupSplash(ThemeNotifier &themes, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTheme();

    ThemeNotifier &m_themes;
    QWidget *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_tagline = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace tovrin::ui
