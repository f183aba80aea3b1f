#pragma once

#include <QPushButton>

namespace tovrin::ui {

class BusyRing;

// A push button that shows a small turning ring in place of its icon while its action runs, and
// is disabled meanwhile.
class ProgressButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit ProgressButton(const QIcon &icon, const QString &text, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    BusyRing *ring() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeRing();

    QIcon m_icon;
    BusyRing *m_ring;
    bool m_busy = false;
};

} // namespace tovrin::ui
