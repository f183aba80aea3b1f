/*
 * Builds a list row as one button whose visible content sits in child labels and a pill, with
 * nothing in the button's own text. The children are made once in the constructor, and setProfile
 * only replaces their texts, so a row can be handed a different profile at any time. Painting adds
 * just the highlight for selection and focus, which lies beneath the children because Qt paints a
 * parent first.
 */
#include "ui/settings/auth_profile_row.h"

#include "ui/widgets/pill.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

AuthProfileRow::AuthProfileRow(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new QLabel(this);
    m_title->setObjectName(u"auth.row.title"_s);
    m_title->setFont(TextStyle{.pixelSize = 13, .weight = QFont::DemiBold}.apply(font()));
    m_detail = new QLabel(this);
    m_detail->setObjectName(u"auth.row.detail"_s);
    m_detail->setFont(TextStyle{.pixelSize = 11}.apply(font()));
    m_detail->setProperty("tovrinRole", u"secondary"_s);
    for (QLabel *label : {m_title, m_detail}) {
        // Mouse events over the texts go to the row itself, so its whole area acts as one button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    m_chip = new Pill(QString(), ThemeRole::primary, this);
    m_chip->setObjectName(u"auth.row.chip"_s);
    m_chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
}

void AuthProfileRow::setProfile(const AuthProfile &profile)
{
    m_title->setText(profile.name);
    m_detail->setText(profile.id + u" | "_s + profile.kind);
    m_chip->setText(profile.maskedSummary());
    // The button has no text of its own, so assistive tools need the name set here.
    setAccessibleName(profile.name);
}

void AuthProfileRow::setSelected(bool selected)
{
    // An unchanged value costs no repaint, which matters as the section sets this on each row at
    // every refresh.
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

QSize AuthProfileRow::sizeHint() const
{
    // The vertical policy is Fixed, so this is the real height: a layout asking for 38 gets 44,
    // one asking for 52 keeps 52.
    return {280, std::max(44, layout()->sizeHint().height())};
}

void AuthProfileRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRowHighlight(painter, rect(), m_selected, hasFocus(), 8);
}

} // namespace tovrin::ui
