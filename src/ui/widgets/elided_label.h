#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

namespace tovrin::ui {

// One line of text cut with an ellipsis at the right when it does not fit; a cut text is whole in
// the label's tooltip, unless the label has a tooltip of its own.
class ElidedLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setTextStyle(const TextStyle &style);
    const TextStyle &textStyle() const { return m_style; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateCutTooltip();

    QString m_text;
    TextStyle m_style;
    // The tooltip the label set itself for a cut text.
    QString m_cutTooltip;
};

} // namespace tovrin::ui
