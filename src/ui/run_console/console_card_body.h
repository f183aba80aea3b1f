#pragma once

#include <QWidget>

namespace tovrin::ui {

// A card body of the Run Console whose height can change after it was made (a report whose
// document is laid out later): the console measures it again when it says so.
class ConsoleCardBody : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

Q_SIGNALS:
    void heightChanged();
};

} // namespace tovrin::ui
