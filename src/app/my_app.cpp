#include "app/my_app.h"

#include "app/app_services.h"
#include "app/home_screen_services.h"
#include "app/web_module.h"
#include "controllers/theme_notifier.h"
#include "ui/home/chat_page.h"
#include "ui/theme_style.h"
#include "ui/theme_transition.h"

#include <QLocale>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin {

MyApp::MyApp(AppEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_themeNotifier(new ThemeNotifier(this))
{
    setObjectName(u"myApp"_s);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowTitle(u"Tovrin AI Studio"_s);

    auto *home = new QWidget(this);
    home->setObjectName(u"home"_s);
    auto *homeLayout = new QVBoxLayout(home);
    homeLayout->setContentsMargins(0, 0, 0, 0);
    m_chatPage =
        new ui::ChatPage(homeScreenServicesOf(m_environment.services()), *m_themeNotifier, home);
    homeLayout->addWidget(m_chatPage);
    // The web panels' module is loaded when the first of them is shown, not now.
    m_chatPage->setWebPanels(WebModule::makers(std::make_shared<WebModule>(
        m_environment.services().externalUrlService(), WebModule::defaultPath())));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);

    connect(m_themeNotifier, &ThemeNotifier::themeChanged, this, &MyApp::applyTheme);
    ui::ThemeStyle(m_themeNotifier->theme()).applyToApplication();
}

MyApp::~MyApp() = default;

void MyApp::applyTheme()
{
    // A change while the window shows fades from the old colours to the new ones.
    ui::ThemeTransition::apply(m_themeNotifier->theme());
}

} // namespace tovrin
