/*
 * Shows a screen's name in the middle of the space below a back button, and passes a click on that
 * button to the callback given by the caller.
 */
#include "ui/home/screen_placeholder.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ScreenPlaceholder::ScreenPlaceholder(const QString &screenName, std::function<void()> onBack,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"screenPlaceholder"_s);
    m_back = new CardButton(u"Back"_s, this);
    m_back->setObjectName(u"screenBack"_s);
    m_back->setIcon(PaneFonts::icon(u"arrow_back"_s, ThemeRole::primary));
    ButtonStyle::apply(m_back, ButtonLook::text);
    // Calling an empty std::function throws, so a placeholder made without a callback has a button
    // that does nothing.
    connect(m_back, &QPushButton::clicked, this, [onBack = std::move(onBack)] {
        if (onBack) {
            onBack();
        }
    });
    QLabel *name =
        styledLabel(screenName, TextStyle{20, QFont::DemiBold, ThemeRole::onSurface}, this);
    name->setObjectName(u"screenName"_s);
    name->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(m_back, 0, Qt::AlignLeft);
    // Equal stretches above and below the name share the spare height, which keeps it centred
    // under the button.
    layout->addStretch(1);
    layout->addWidget(name);
    layout->addStretch(1);
}

} // namespace tovrin::ui
