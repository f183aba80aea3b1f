#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;

// One row of the Tools box: a checkbox with the value, the label (dimmed when the row does not
// react), the description on one elided line and an optional trailing text. An interactive row
// with a handler calls it with the opposite value on a click anywhere on the row and with the
// checkbox's new value when the checkbox is used; otherwise nothing reacts. The row keeps no
// state: the value shown is the one last set.
class ToggleRow final : public QWidget
{
    Q_OBJECT

public:
    using ChangeHandler = std::function<void(bool on)>;

    struct Content
    {
        QString label;
        QString description;
        std::optional<QString> trailing;
        bool value = false;
        bool interactive = false;
        // A small busy ring while a change of this row is under way.
        bool busy = false;
    };

    explicit ToggleRow(QWidget *parent = nullptr);

    void setContent(const Content &content, ChangeHandler handler);
    const Content &content() const { return m_content; }

    QCheckBox *checkBox() const { return m_check; }
    QLabel *labelText() const { return m_label; }
    ElidedLabel *descriptionText() const { return m_description; }
    QLabel *trailingText() const { return m_trailing; }
    BusyRing *busyRing() const { return m_busy; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool reacts() const { return m_content.interactive && m_handler != nullptr; }

    Content m_content;
    ChangeHandler m_handler;
    QCheckBox *m_check = nullptr;
    QLabel *m_label = nullptr;
    ElidedLabel *m_description = nullptr;
    QLabel *m_trailing = nullptr;
    BusyRing *m_busy = nullptr;
};

} // namespace tovrin::ui
