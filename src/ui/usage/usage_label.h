#pragma once

#include "ui/widgets/theme_roles.h"

#include <QLabel>

namespace tovrin::ui {

// A plain-text label of the usage views in a text style whose colour role is read again when the
// theme changes. A one-line label cuts its text with an ellipsis when it does not fit and then
// carries the whole text as its tooltip; a wrapping label wraps instead.
class UsageLabel final : public QLabel
{
    Q_OBJECT

public:
    struct Look
    {
        TextStyle style;
        bool italic = false;
        // The colour's opacity, 0 to 1.
        qreal opacity = 1.0;
        // Letter spacing in pixels added after each letter.
        qreal letterSpacing = 0;
    };

    UsageLabel(const QString &text, const Look &look, QWidget *parent = nullptr);

    // The whole text, however much is shown.
    const QString &fullText() const { return m_fullText; }
    void setFullText(const QString &text);
    // Wrapping labels are never cut.
    void setWrapping(bool wrapping);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    void showFitting();

    QString m_fullText;
    Look m_look;
};

} // namespace tovrin::ui
