#pragma once

#include "app/app_environment.h"

#include <QWidget>

namespace tovrin {

class ThemeNotifier;

namespace ui {
class ChatPage;
}

// The root view: owns the theme in force, dresses the application in it whenever it changes and
// shows the home screen.
class MyApp final : public QWidget
{
    Q_OBJECT

public:
    explicit MyApp(AppEnvironment environment, QWidget *parent = nullptr);
    ~MyApp() override;

    const AppEnvironment &environment() const { return m_environment; }
    // Shared with every view below this one; it lives as long as the root view.
    ThemeNotifier &themeNotifier() const { return *m_themeNotifier; }
    ui::ChatPage &chatPage() const { return *m_chatPage; }

private:
    void applyTheme();

    AppEnvironment m_environment;
    ThemeNotifier *m_themeNotifier = nullptr; // child of this object
    ui::ChatPage *m_chatPage = nullptr;       // child of this object
};

} // namespace tovrin
