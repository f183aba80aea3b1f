#pragma once

#include "models/auth_profile.h"

#include <QAbstractButton>

class QLabel;

namespace tovrin::ui {

class Pill;

// One compact row of the authentication profiles list: the name, "<id> | <kind>" and a chip
// with the masked secret; tinted while selected.
class AuthProfileRow final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AuthProfileRow(QWidget *parent = nullptr);

    void setProfile(const AuthProfile &profile);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }
    Pill *chip() const { return m_chip; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    Pill *m_chip = nullptr;
    bool m_selected = false;
};

} // namespace tovrin::ui
