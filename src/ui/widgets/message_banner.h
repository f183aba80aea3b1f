#pragma once

#include "ui/widgets/theme_roles.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace tovrin::ui {

class IconView;

// A banner inside a form that reports a problem: an icon, a wrapping message and optional actions
// at its right, on a light tint of its colour with a border of that colour. An error banner wears
// the error colour and the "error" icon, a warning banner the orange colour and the "warning"
// icon; setTone changes the colour. Colours are read from the theme in use when painted and
// restyled when the palette changes.
class MessageBanner final : public QFrame
{
    Q_OBJECT

public:
    enum class Kind { error, warning };

    explicit MessageBanner(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    ThemeRole tone() const { return m_tone; }
    void setTone(ThemeRole tone);

    QString text() const;
    void setText(const QString &text);
    QLabel *label() const { return m_label; }
    IconView *icon() const { return m_icon; }

    // A text button in the banner's colour at its right end, in the order added.
    QPushButton *addAction(const QString &text);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    Kind m_kind;
    ThemeRole m_tone;
    IconView *m_icon = nullptr;
    QLabel *m_label = nullptr;
    QList<QPushButton *> m_actions;
};

} // namespace tovrin::ui
