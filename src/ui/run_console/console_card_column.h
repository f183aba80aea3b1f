#pragma once

#include "ui/run_console/console_card_body.h"
#include "ui/widgets/theme_roles.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tovrin::ui {

// A card body made of a column of rows, at most 560 wide, whose height follows the width it is
// given; it tells the console when its rows change their height (a tool line unfolds).
class ConsoleCardColumn : public ConsoleCardBody
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 560;

    explicit ConsoleCardColumn(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    QVBoxLayout *column() const { return m_column; }
    // A wrapping plain-text line in style.
    QLabel *addLine(const QString &text, const TextStyle &style);
    // A row of an icon and a wrapping line beside it.
    QLabel *addIconLine(const QString &icon, ThemeRole iconRole, const QString &text,
                        const TextStyle &style);

private:
    QVBoxLayout *m_column;
};

} // namespace tovrin::ui
