/*
 * Checks the small shared widgets and layouts one by one: geometry, cut texts, fonts and icons,
 * state after clicks, and colours. The theme is shared state, set by applyTheme() and read through
 * ThemeRoles::current(), so the colour tests apply the theme they need and read the roles
 * afterwards. Several build their widgets first and switch the theme later, which shows that
 * existing widgets follow. Layout tests show their box and process events before they read
 * positions.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/theme_style.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/message_banner.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/section_header.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using KitTest = test::PaneTest;

TEST_F(KitTest, TheFlowLayoutWrapsFiveButtonsIntoRows)
{
    // Widgets added to the layout become children of the box, so they are deleted with it at the
    // end of the test.
    QWidget box;
    auto *flow = new FlowLayout(&box, 8, 8);
    QList<QPushButton *> buttons;
    for (int i = 0; i < 5; ++i) {
        auto *button = new QPushButton(u"B%1"_s.arg(i));
        button->setFixedSize(100, 30);
        flow->addWidget(button);
        buttons.append(button);
    }
    // A flow layout's height depends on its width, so the height is asked for the very width that
    // is set.
    box.resize(260, flow->heightForWidth(260));
    box.show();
    // Layout requests are posted events, so positions are final only once these have run.
    QCoreApplication::processEvents();
    // Two buttons and a gap take 208 of the 260 pixels, and a third would need 316, so the rows
    // hold 2, 2 and 1. The steps are 100 + 8 = 108 across and 30 + 8 = 38 down: button 4 sits at x
    // 0, y 76.
    const int rows[] = {0, 0, 1, 1, 2};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->y(), rows[i] * 38);
        EXPECT_EQ(buttons[i]->x(), (i % 2) * 108);
    }
    EXPECT_EQ(flow->heightForWidth(260), 3 * 30 + 2 * 8);
    // All five need 5 * 100 + 4 * 8 = 532 pixels, so at 600 they share one row.
    EXPECT_EQ(flow->heightForWidth(600), 30);
}

TEST_F(KitTest, TheMonospaceFontIsFixedPitch)
{
    const QFont font = PaneFonts::monospace();
    // QFontInfo describes the font really found, which can differ from the one asked for, so a
    // proportional substitute would fail here.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
    const QFontMetricsF metrics(font);
    // Equal widths for the narrowest and the widest letters confirm the pitch by measurement,
    // apart from what the font says of itself.
    EXPECT_EQ(metrics.horizontalAdvance(u"iiii"_s), metrics.horizontalAdvance(u"WWWW"_s));
}

TEST_F(KitTest, IconsAreGlyphsSharpAtEveryPixelRatio)
{
    // The ligature turns the whole name into one glyph about one em wide.
    QFont iconFont(PaneFonts::iconFamily());
    iconFont.setPixelSize(24);
    // Spelled out as nine letters at 24 pixels, the name would be far wider than 30, so this fails
    // if the ligature is not applied.
    EXPECT_LT(QFontMetricsF(iconFont).horizontalAdvance(u"checklist"_s), 30);

    for (const QString &name : {u"folder"_s, u"bolt"_s, u"history"_s, u"terminal"_s}) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(ratio));
            const QIcon icon = PaneFonts::icon(name, QColor(Qt::red));
            const QPixmap pixmap = icon.pixmap(QSize(24, 24), ratio);
            // The size counts device pixels: 24 by 24 at ratio 1, 48 by 48 at ratio 2.
            EXPECT_EQ(pixmap.size(), QSize(24, 24) * ratio);
            const QImage image = pixmap.toImage();
            int inked = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // Only alpha counts, so the test finds a drawn shape whatever its colour, and
                    // faint edge pixels are left out.
                    inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
                }
            }
            // The area grows with the square of the ratio, so the least ink does too: 20 pixels at
            // ratio 1, 80 at ratio 2.
            EXPECT_GT(inked, int(20 * ratio * ratio));
        }
    }
}

TEST_F(KitTest, ThemeRolesFollowTheAppliedTheme)
{
    applyTheme(AppThemes::lightTheme());
    EXPECT_FALSE(ThemeRoles::current().dark);
    // Compared with what ThemeStyle works out from the same theme, so both ways to the primary
    // colour must agree.
    EXPECT_EQ(ThemeRoles::current().primary, ThemeStyle(AppThemes::lightTheme()).primary());
    EXPECT_EQ(ThemeRoles::current().color(ThemeRole::error), QColor(0xBA, 0x1A, 0x1A));
    // The status tones are darker in the light theme and lighter in the dark one.
    EXPECT_EQ(ThemeRoles::current().color(ThemeRole::green), QColor(0x1B, 0x5E, 0x20));
    applyTheme(AppThemes::darkTheme());
    EXPECT_TRUE(ThemeRoles::current().dark);
    EXPECT_EQ(ThemeRoles::current().surface, QColor(0x11, 0x18, 0x27));
    EXPECT_EQ(ThemeRoles::current().color(ThemeRole::red), QColor(0xFF, 0x8A, 0x80));
}

TEST_F(KitTest, WidgetsWithColoursOfTheirOwnFollowEveryChangeOfTheme)
{
    QWidget box;
    QLabel *label = styledLabel(u"Muted"_s, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, &box);
    auto *button = new QPushButton(u"Save"_s, &box);
    ButtonStyle::apply(button, ButtonLook::raised);
    auto *frame = new QFrame(&box);
    // The function runs again with the new roles when the theme changes, so it has to build the
    // sheet from its argument and not from colours captured earlier.
    setThemedStyleSheet(frame, [](const ThemeRoles &roles) {
        return u"background: %1;"_s.arg(roles.surfaceContainerLow.name());
    });
    auto *icon = new QLabel(&box);
    PaneFonts::showIcon(icon, u"check"_s, ThemeRole::primary, 16);
    // The strongest pixel of the icon: the glyph's own colour.
    const auto iconColour = [icon] {
        // The pixmap is fetched on every call, because a change of theme replaces it with a newly
        // drawn one.
        const QImage image = icon->pixmap().toImage();
        QColor strongest;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The first pixel is taken as it is, and later ones only with a higher alpha. Edge
                // pixels are partly transparent and lose colour precision, so the most opaque one
                // is the best sample.
                if (!strongest.isValid() || pixel.alpha() > strongest.alpha()) {
                    strongest = pixel;
                }
            }
        }
        strongest.setAlpha(255);
        return strongest;
    };

    for (const AppTheme &theme : {AppThemes::lightTheme(), AppThemes::darkTheme()}) {
        SCOPED_TRACE(theme.dark ? "dark" : "light");
        // The widgets already exist here, so the checks below see an update and not the colours of
        // construction. They cover three ways of colouring: palette, style sheet and drawn pixmap.
        applyTheme(theme);
        const ThemeRoles &roles = ThemeRoles::current();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), roles.onSurfaceVariant);
        EXPECT_TRUE(button->styleSheet().contains(cssRgba(roles.primary)));
        EXPECT_EQ(frame->styleSheet(), u"background: %1;"_s.arg(roles.surfaceContainerLow.name()));
        // Within the rounding of the glyph's edges.
        const QColor drawn = iconColour();
        EXPECT_LE(std::max({std::abs(drawn.red() - roles.primary.red()),
                            std::abs(drawn.green() - roles.primary.green()),
                            std::abs(drawn.blue() - roles.primary.blue())}),
                  2);
    }
}

TEST_F(KitTest, CutTextsCarryTheWholeTextAsTheirTooltip)
{
    const QString text = u"A text far too long for the narrow box it is shown in"_s;
    QWidget box;
    auto *label = new ElidedLabel(text, &box);
    auto *pill = new Pill(text, ThemeRole::primary, &box);
    auto *block = new TextBlock(&box);
    // Without this limit the block would wrap the text onto more lines instead of cutting it.
    block->setMaximumLines(1);
    block->setText(text);
    auto *combo = new ElidedComboBox(&box);
    combo->addItem(text);
    // The list names its type because the four pointers have different classes.
    for (QWidget *widget : std::initializer_list<QWidget *>{label, pill, block, combo}) {
        widget->resize(120, 30);
    }
    // A hidden widget gets its resize event only when it is shown, so widgets that react to that
    // event have caught up after this line.
    box.show();
    EXPECT_EQ(label->toolTip(), text);
    EXPECT_TRUE(label->shownText().endsWith(u'\u2026'));
    EXPECT_EQ(pill->toolTip(), text);
    EXPECT_TRUE(block->isElided());
    EXPECT_EQ(block->toolTip(), text);
    EXPECT_EQ(combo->toolTip(), text);
    EXPECT_TRUE(combo->shownText().endsWith(u'\u2026'));

    // Wide enough, none has a tooltip; a tooltip of the owner's stays.
    combo->setPreferredWidth(1000);
    for (QWidget *widget : std::initializer_list<QWidget *>{label, pill, block, combo}) {
        widget->resize(900, 30);
    }
    // The tooltip has to go again once the text fits, or it would only repeat what is already in
    // view.
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_TRUE(pill->toolTip().isEmpty());
    EXPECT_TRUE(block->toolTip().isEmpty());
    EXPECT_TRUE(combo->toolTip().isEmpty());
    pill->setToolTip(u"Own tooltip"_s);
    // At 120 pixels the pill cuts its text again, which would bring back the automatic tooltip had
    // the owner set none.
    pill->resize(120, 30);
    EXPECT_EQ(pill->toolTip(), u"Own tooltip"_s);
}

TEST_F(KitTest, ALeadAndButtonsRowPutsTheButtonsBelowWhereBothDoNotFit)
{
    QWidget box;
    auto *row = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::preferred);
    box.setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *lead = new QLabel(u"data/tables/orders.json"_s);
    row->addWidget(lead, 1);
    QList<QPushButton *> buttons;
    for (const QString &text : {u"Ask Planner"_s, u"Sync Columns"_s, u"Save"_s}) {
        auto *button = new QPushButton(text);
        button->setFixedSize(110, 30);
        row->addWidget(button);
        buttons.append(button);
    }
    // The least width for one row: the lead at its preferred width plus, for each button, 110
    // pixels and the gap of 8 before it, 354 in all for the three.
    const int needed = lead->sizeHint().width() + 3 * (110 + 8);

    box.resize(needed + 20, row->heightForWidth(needed + 20));
    box.show();
    QCoreApplication::processEvents();
    for (QPushButton *button : buttons) {
        // A button whose top lies above the lead's bottom edge shares its row. Comparing the tops
        // would be too strict, as the two may differ in height.
        EXPECT_LT(button->y(), lead->geometry().bottom()) << button->text().toStdString();
        EXPECT_GT(button->x(), lead->x() + lead->sizeHint().width());
    }

    // Narrower: the lead keeps its whole line, the buttons wrap below it, none cut.
    const int narrow = 250;
    // Two buttons need 110 + 8 + 110 = 228 of the 250 pixels and a third would need 346, so the
    // last one moves to a further row.
    box.resize(narrow, row->heightForWidth(narrow));
    QCoreApplication::processEvents();
    EXPECT_EQ(lead->width(), narrow);
    EXPECT_GE(buttons[0]->y(), lead->geometry().bottom());
    EXPECT_GT(buttons[2]->y(), buttons[0]->y());
    for (QPushButton *button : buttons) {
        // QRect::right() is the last column inside the rectangle, so for a width of 250 the limit
        // is 249. The bottom edge follows the same rule.
        EXPECT_LE(button->geometry().right(), narrow - 1) << button->text().toStdString();
        EXPECT_LE(button->geometry().bottom(), box.height() - 1) << button->text().toStdString();
    }
}

TEST_F(KitTest, TheSmallControlsKeepTheirState)
{
    SegmentedChoice choice({u"Day"_s, u"Week"_s, u"Month"_s});
    QSignalSpy picked(&choice, &SegmentedChoice::selected);
    // -1 means that no segment is selected, which is also the state of a new choice.
    EXPECT_EQ(choice.selectedIndex(), -1);
    QTest::mouseClick(choice.segment(1), Qt::LeftButton);
    EXPECT_EQ(choice.selectedIndex(), 1);
    QTest::mouseClick(choice.segment(1), Qt::LeftButton); // a selected segment stays selected
    EXPECT_EQ(choice.selectedIndex(), 1);
    EXPECT_TRUE(choice.segment(1)->isChecked());
    // A click cannot clear the selection, but the program can, by passing -1.
    choice.setSelectedIndex(-1);
    EXPECT_FALSE(choice.segment(1)->isChecked());
    // The two clicks and the call to setSelectedIndex() give two signals in total, not three.
    EXPECT_EQ(picked.count(), 2);

    SectionHeader header(u"Tools"_s);
    QSignalSpy flipped(&header, &SectionHeader::collapsedChanged);
    QTest::mouseClick(&header, Qt::LeftButton);
    EXPECT_TRUE(header.isCollapsed());
    QTest::mouseClick(&header, Qt::LeftButton);
    EXPECT_FALSE(header.isCollapsed());
    // One signal for each flip, whether it folds or opens the section.
    EXPECT_EQ(flipped.count(), 2);

    ToggleSwitch toggle;
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());

    ElidedLabel label(u"a rather long label that cannot fit"_s);
    label.resize(60, 20);
    // The label is never shown, so the cut text has to follow from its size without a paint.
    EXPECT_TRUE(label.shownText().endsWith(u"\u2026"_s));
    // Measured in the label's own font and with the ellipsis included, as that has to fit into the
    // 60 pixels too.
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shownText()), 60);

    BusyRing ring;
    ring.show();
    // Turning is tied to being visible, so a hidden ring keeps no animation running.
    EXPECT_TRUE(ring.isTurning());
    ring.hide();
    EXPECT_FALSE(ring.isTurning());
}

TEST_F(KitTest, BannersWearTheirToneAndFollowTheTheme)
{
    struct Case
    {
        const char *name;
        bool dark;
        MessageBanner::Kind kind;
        // Left empty, the banner keeps the tone that comes with its kind; a value is passed to
        // setTone().
        std::optional<ThemeRole> tone;
        ThemeRole shownTone;
        // The action's text: the tone where it reads well on the tint, else the text colour.
        ThemeRole actionRole;
    };
    const Case cases[] = {
        {"error, dark", true, MessageBanner::Kind::error, {}, ThemeRole::error, ThemeRole::error},
        {"error, light", false, MessageBanner::Kind::error, {}, ThemeRole::error, ThemeRole::error},
        {"warning, dark",
         true,
         MessageBanner::Kind::warning,
         {},
         ThemeRole::orange,
         ThemeRole::orange},
        // The light theme's orange is toned to read on light surfaces.
        {"warning, light",
         false,
         MessageBanner::Kind::warning,
         {},
         ThemeRole::orange,
         ThemeRole::orange},
        {"warning in the error tone, light", false, MessageBanner::Kind::warning, ThemeRole::error,
         ThemeRole::error, ThemeRole::error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built in the other theme, then switched: what shows is the theme in force.
        applyTheme(c.dark ? AppThemes::lightTheme() : AppThemes::darkTheme());
        // Made anew for each case and placed on the stack, so it takes the banner and its button
        // with it before the next case.
        QWidget host;
        auto *banner = new MessageBanner(c.kind, &host);
        if (c.tone) {
            banner->setTone(*c.tone);
        }
        banner->setText(u"Something went wrong."_s);
        QPushButton *retry = banner->addAction(u"Retry"_s);
        banner->resize(420, banner->sizeHint().height());
        host.show();
        applyTheme(c.dark ? AppThemes::darkTheme() : AppThemes::lightTheme());
        // Read after the switch, so these are the colours the banner should have changed to and
        // not those it was built with.
        const ThemeRoles &roles = ThemeRoles::current();

        EXPECT_EQ(banner->tone(), c.shownTone);
        EXPECT_EQ(banner->icon()->role(), c.shownTone);
        // The icon's shape follows the kind and only its colour follows the tone: in the last case
        // a warning sign appears in the error tone.
        EXPECT_EQ(banner->icon()->iconName(),
                  c.kind == MessageBanner::Kind::error ? u"error"_s : u"warning"_s);
        EXPECT_TRUE(banner->label()->styleSheet().contains(cssRgba(roles.onSurface)));
        EXPECT_TRUE(retry->styleSheet().contains(u"color: "_s + cssRgba(roles.color(c.actionRole))))
            << retry->styleSheet().toStdString();
        // The border in the tone.
        const QImage picture = banner->grab().toImage();
        // The middle of the top row lies on the border and well away from the corners.
        const QColor edge = picture.pixelColor(picture.width() / 2, 0);
        const QColor tone = roles.color(c.shownTone);
        // The limit of 60 is for the three channels together, about 20 each, which leaves room for
        // an edge that is slightly blended.
        EXPECT_LE(std::abs(edge.red() - tone.red()) + std::abs(edge.green() - tone.green())
                      + std::abs(edge.blue() - tone.blue()),
                  60);
    }
}

} // namespace
} // namespace tovrin::ui
