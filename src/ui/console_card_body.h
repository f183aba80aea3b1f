#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tovrin::ui {

// The base of the Run Console's card bodies: a column of rows at most 560 wide whose height
// follows the width it is given.
class ConsoleCardBody : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 560;

    explicit ConsoleCardBody(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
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
