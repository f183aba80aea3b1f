/*
 * Lays out a row of checkable buttons that look like one joined control and keeps the index of the
 * selected one, or -1. A click comes in through the button group, goes through setSelectedIndex
 * and is then signalled; restyle copies the index to the buttons' checked states. The stored index
 * is the source of truth, and replacing the labels resets it.
 */
#include "ui/widgets/segmented_choice.h"

#include "ui/widgets/theme_roles.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr qreal kRadius = 8;
constexpr int kIconSize = 16;
constexpr int kIconGap = 6;

// One segment: flat, filled with the primary container while checked, joined to its neighbours
// by the outline of the whole row.
class Segment final : public QToolButton
{
public:
    Segment(const QString &label, bool first, bool last, QWidget *parent)
        : QToolButton(parent)
        , m_first(first)
        , m_last(last)
    {
        setText(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The icon adds its size and gap only when set: a label 40 wide asks for 40 + 24 = 64, or 86
    // with an icon.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int iconWidth = icon().isNull() ? 0 : kIconSize + kIconGap;
        return QSize(metrics.horizontalAdvance(text()) + iconWidth + 24, 30);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // All but the last segment push their right edge half a pixel past the widget, where it is
        // clipped. The next segment's left edge then draws the one line between them, instead of
        // two side by side.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, m_last ? -0.5 : 0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, kRadius, kRadius);
        // Square off the inner sides.
        QPainterPath inner;
        // A middle segment gets both halves and becomes a plain rectangle; a lone segment gets
        // neither and keeps all its round corners.
        if (!m_first) {
            inner.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
        }
        if (!m_last) {
            inner.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
        }
        // United rather than added, so the outline has no lines across the inside.
        path = path.united(inner);
        painter.setPen(QPen(roles.outlineVariant, 1));
        painter.setBrush(isChecked()    ? roles.primaryContainer
                         : underMouse() ? roles.surfaceContainerHigh
                                        : Qt::transparent);
        painter.drawPath(path);
        painter.setPen(isChecked() ? roles.onSurface : roles.onSurfaceVariant);
        QFont label = font();
        label.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(label);
        if (icon().isNull()) {
            painter.drawText(rect(), Qt::AlignCenter, text());
        } else {
            // Icon and label centred together.
            const int textWidth = QFontMetrics(label).horizontalAdvance(text());
            // With width 100 and text 40 wide, left is (100 - 16 - 6 - 40) / 2 = 19 and the label
            // starts at 41.
            const int left = (width() - kIconSize - kIconGap - textWidth) / 2;
            icon().paint(&painter, QRect(left, (height() - kIconSize) / 2, kIconSize, kIconSize));
            painter.drawText(QRect(left + kIconSize + kIconGap, 0, textWidth + 1, height()),
                             Qt::AlignVCenter | Qt::AlignLeft, text());
        }
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(roles.primary, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        }
    }

private:
    bool m_first;
    bool m_last;
};

} // namespace

SegmentedChoice::SegmentedChoice(const QStringList &labels, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Exclusive by hand, so that no segment at all may be checked.
    m_group->setExclusive(false);
    // idClicked comes from clicks, not from setChecked, so setSelectedIndex stays silent for
    // callers. A click on the selected segment has already unchecked it by now; restyle checks it
    // again, and the signal is sent once more.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int index) {
        setSelectedIndex(index);
        Q_EMIT selected(index);
    });
    // Needs the layout created above, as setLabels adds the segments to it.
    setLabels(labels);
}

// Deletes the old segments at once, so pointers obtained from segment() and icons set on them are
// gone afterwards.
void SegmentedChoice::setLabels(const QStringList &labels)
{
    for (QAbstractButton *button : m_group->buttons()) {
        m_group->removeButton(button);
        delete button;
    }
    for (int i = 0; i < labels.size(); ++i) {
        auto *segment = new Segment(labels.at(i), i == 0, i == labels.size() - 1, this);
        segment->setObjectName(u"segment.%1"_s.arg(i));
        // The id is the position in the row, which lets idClicked, segment() and restyle use ids
        // as indexes.
        m_group->addButton(segment, i);
        layout()->addWidget(segment);
    }
    m_selected = -1;
    restyle();
}

int SegmentedChoice::count() const
{
    return int(m_group->buttons().size());
}

// Gives null when no segment has this index.
QAbstractButton *SegmentedChoice::segment(int index) const
{
    return m_group->button(index);
}

void SegmentedChoice::setSelectedIndex(int index)
{
    m_selected = index >= 0 && index < count() ? index : -1;
    restyle();
}

void SegmentedChoice::restyle()
{
    for (QAbstractButton *button : m_group->buttons()) {
        // Ids start at 0, so a selected index of -1 matches none and unchecks every segment.
        button->setChecked(m_group->id(button) == m_selected);
    }
}

} // namespace tovrin::ui
