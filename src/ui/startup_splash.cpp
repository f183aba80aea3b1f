/*
 * Builds a static start screen in its constructor: a dark background with a centred column of
 * product name, tagline and status line, in fixed colours that do not come from the theme.
 */
#include "ui/startup_splash.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

StartupSplash::StartupSplash(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"startupSplash"_s);
    // A plain child widget does not fill its own background; without this the Window colour below
    // would not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xFF111827));
    palette.setColor(QPalette::WindowText, QColor(0xFFF8FAFC));
    setPalette(palette);

    auto *column = new QWidget(this);
    column->setMaximumWidth(720);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(16);

    auto *title = new QLabel(u"Tovrin AI\nStudio"_s, column);
    QFont titleFont = title->font();
    titleFont.setPointSize(40);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto *tagline = new QLabel(
        u"Desktop agents, intentional workflows, and local execution in one place."_s, column);
    tagline->setWordWrap(true);
    QFont taglineFont = tagline->font();
    taglineFont.setPointSize(15);
    tagline->setFont(taglineFont);

    auto *status =
        new QLabel(u"Preparing your workspace and restoring the studio surface."_s, column);
    status->setObjectName(u"startupStatus"_s);
    // The labels inherit the light text colour set on the splash; the status line gets its own
    // palette for a dimmer tone.
    QPalette statusPalette = status->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(0xFFCBD5E1));
    status->setPalette(statusPalette);

    columnLayout->addWidget(title);
    columnLayout->addWidget(tagline);
    columnLayout->addWidget(status);

    auto *layout = new QVBoxLayout(this);
    // Equal stretches above and below keep the column in the vertical middle at any height.
    layout->addStretch();
    layout->addWidget(column, 0, Qt::AlignCenter);
    layout->addStretch();
}

} // namespace tovrin::ui
