/*
 * Switches the application's theme with a cross-fade. apply() takes a picture of each suitable
 * window, puts the new theme on at once, then lays the pictures over the windows and lets one
 * animation fade them out together. Pictures and animation are shared through pictures() and
 * fade(), whose guarded pointers turn null when a window deletes its picture.
 */
#include "ui/theme_transition.h"

#include "ui/theme_style.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The picture of a window in the old theme, fading out over it.
class FadingPicture final : public QWidget
{
public:
    FadingPicture(QPixmap picture, QWidget *window)
        : QWidget(window)
        , m_picture(std::move(picture))
    {
        setObjectName(u"themeTransition"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Leaves the area behind the picture unfilled, so the window in its new theme shows
        // through as the opacity falls.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        raise();
        show();
    }

    void setOpacity(qreal opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(m_opacity);
        painter.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

std::vector<QPointer<FadingPicture>> &pictures()
{
    static std::vector<QPointer<FadingPicture>> shown;
    return shown;
}

QPointer<QVariantAnimation> &fade()
{
    static QPointer<QVariantAnimation> running;
    return running;
}

void endFade()
{
    if (fade()) {
        // Stopping before the end does not emit finished(), so the pictures and the animation are
        // removed here.
        fade()->stop();
        delete fade().data();
    }
    for (const QPointer<FadingPicture> &picture : pictures()) {
        delete picture.data();
    }
    pictures().clear();
}

} // namespace

void ThemeTransition::apply(const AppTheme &theme)
{
    // Pictures of the windows as they look now, a fade under way included.
    std::vector<std::pair<QPointer<QWidget>, QPixmap>> shots;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !window->isMinimized() && !window->size().isEmpty()
            && !(window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)) {
            shots.emplace_back(window, window->grab());
        }
    }
    // Comes after the grabbing, so that a new fade starts from the mixture on screen, and before
    // the new pictures are added, since it empties the shared list.
    endFade();
    ThemeStyle(theme).applyToApplication();
    if (shots.empty()) {
        return;
    }
    for (const auto &[window, shot] : shots) {
        // The pointer is null if the window was destroyed while the theme was applied.
        if (window) {
            pictures().emplace_back(new FadingPicture(shot, window));
        }
    }
    auto *animation = new QVariantAnimation(qApp);
    animation->setDuration(int(kDuration.count()));
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [](const QVariant &value) {
                         for (const QPointer<FadingPicture> &picture : pictures()) {
                             if (picture) {
                                 picture->setOpacity(value.toReal());
                             }
                         }
                     });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [] {
        for (const QPointer<FadingPicture> &picture : pictures()) {
            delete picture.data();
        }
        pictures().clear();
        // The animation is still emitting this signal, so its deletion is left to the event loop.
        if (fade()) {
            fade()->deleteLater();
        }
    });
    fade() = animation;
    animation->start();
}

bool ThemeTransition::isRunning()
{
    // Between the end of a fade and the deferred deletion the pointer is still set, so the state
    // has to decide.
    return fade() && fade()->state() == QAbstractAnimation::Running;
}

} // namespace tovrin::ui
