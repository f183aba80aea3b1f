#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace tovrin::ui {

// A primary view whose screen is not part of the program yet: its name and a way back.
class ScreenPlaceholder final : public QWidget
{
    Q_OBJECT

public:
    ScreenPlaceholder(const QString &screenName, std::function<void()> onBack,
                      QWidget *parent = nullptr);

    QPushButton *backButton() const { return m_back; }

private:
    QPushButton *m_back = nullptr;
};

} // namespace tovrin::ui
