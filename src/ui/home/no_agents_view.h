#pragma once

#include <QWidget>

class QPushButton;

namespace tovrin::ui {

// The plan-and-chat workspace of an account without a current agent: on the surface colour a
// centred card at most 520 wide, the robot icon in a rounded tile, the invitation to create an
// agent and the filled "New Agent" button.
class NoAgentsView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaximumCardWidth = 520;

    explicit NoAgentsView(QWidget *parent = nullptr);

    QPushButton *newAgentButton() const { return m_newAgent; }
    QWidget *card() const { return m_card; }

Q_SIGNALS:
    // "New Agent" was pressed.
    void newAgentRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColours();

    QWidget *m_card = nullptr;
    QPushButton *m_newAgent = nullptr;
};

} // namespace tovrin::ui
