#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

namespace tovrin::ui {

// One line of text cut with an ellipsis at the right when it does not fit.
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

private:
    QString m_text;
    TextStyle m_style;
};

} // namespace tovrin::ui
