/*
 * Shows one switchable row and reports clicks on it as requests. A click on the checkbox arrives
 * through its clicked signal, one elsewhere on the row through the mouse events; both end in the
 * handler given to setContent(). Neither changes the stored value, so the row looks different only
 * after the next setContent().
 */
#include "ui/planner/toggle_row.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme_roles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ToggleRow::ToggleRow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"tools.row"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    m_check = new QCheckBox;
    m_check->setObjectName(u"tools.row.check"_s);
    row->addWidget(m_check, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_label = styledLabel({}, TextStyle{.pixelSize = 13, .weight = QFont::Medium}, nullptr);
    m_label->setObjectName(u"tools.row.label"_s);
    texts->addWidget(m_label);
    m_description = new ElidedLabel;
    m_description->setObjectName(u"tools.row.description"_s);
    m_description->setTextStyle(TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant});
    texts->addWidget(m_description);
    row->addLayout(texts, 1);

    m_busy = new BusyRing(14);
    m_busy->setObjectName(u"tools.row.busy"_s);
    m_busy->hide();
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    m_trailing =
        styledLabel({}, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, nullptr);
    m_trailing->setObjectName(u"tools.row.trailing"_s);
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);

    // The checkbox shows the value it is given; its own flip is only a request.
    connect(m_check, &QCheckBox::clicked, this, [this](bool checked) {
        // The checkbox has already flipped itself when clicked arrives. With value false, checked
        // is true: the box goes back to false and the handler is asked for true. Restoring first
        // leaves the last word to any setContent() the handler leads to.
        const QSignalBlocker blocker(m_check);
        m_check->setChecked(m_content.value);
        if (reacts()) {
            m_handler(checked);
        }
    });
}

void ToggleRow::setContent(const Content &content, ChangeHandler handler)
{
    // Both members are set before anything below, because reacts() reads them for the enabled
    // state and the cursor.
    m_content = content;
    m_handler = std::move(handler);
    {
        const QSignalBlocker blocker(m_check);
        m_check->setChecked(content.value);
    }
    m_check->setEnabled(reacts());
    m_label->setText(content.label);
    setLabelRole(m_label, content.interactive ? ThemeRole::onSurface : ThemeRole::onSurfaceVariant);
    m_description->setText(content.description);
    m_trailing->setText(content.trailing.value_or(QString()));
    // A trailing text that is set but empty keeps its label visible; only an absent one hides it.
    m_trailing->setVisible(content.trailing.has_value());
    m_busy->setVisible(content.busy);
    setCursor(reacts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ToggleRow::mousePressEvent(QMouseEvent *event)
{
    // Taking the press makes the release come here, wherever on the row it starts.
    if (event->button() == Qt::LeftButton && reacts()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ToggleRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row cancels the click, as with a button. reacts() is asked again
    // because the content may have changed since the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && reacts()) {
        m_handler(!m_content.value);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace tovrin::ui
