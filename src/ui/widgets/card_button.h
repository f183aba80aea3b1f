#pragma once

#include <QPushButton>

namespace tovrin::ui {

// A push button of a card: reached with Tab, pressed with Space, Enter or Return, and named
// for assistive tools by its text.
class CardButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CardButton(const QString &text, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tovrin::ui
