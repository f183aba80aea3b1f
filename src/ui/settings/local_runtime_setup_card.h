#pragma once

#include "models/ollama_setup_status.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tovrin::ui {

// The local model runtime's card: the status's three marks, its message and detail, and the
// buttons that set the runtime up, check it again and open the manual download. Holds no state
// of its own: the screen showing it hands it a new status and busy flag on every change. While
// busy every button is disabled; the border takes the primary colour once the runtime is ready.
class LocalRuntimeSetupCard final : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> setUp;
        std::function<void()> retry;
        std::function<void()> manualInstall;
    };

    explicit LocalRuntimeSetupCard(Callbacks callbacks, QWidget *parent = nullptr);

    void setStatus(const OllamaSetupStatus &status, bool busy);

    QLabel *line() const { return m_line; }
    // The rows "Ollama installed", "Ollama service reachable" and "<model> downloaded".
    QLabel *rowText(int index) const { return m_rowTexts.at(index); }
    // Whether the row's mark is the filled check.
    bool rowMarked(int index) const { return m_marked.at(index); }
    QLabel *message() const { return m_message; }
    QLabel *detail() const { return m_detail; }
    QPushButton *setUpButton() const { return m_setUp; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *manualInstallButton() const { return m_manualInstall; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void showMarks();

    Callbacks m_callbacks;
    OllamaSetupState m_state = OllamaSetupState::checking;
    QLabel *m_line = nullptr;
    QList<QLabel *> m_marks;
    QList<QLabel *> m_rowTexts;
    QList<bool> m_marked{false, false, false};
    QLabel *m_message = nullptr;
    QLabel *m_detail = nullptr;
    QPushButton *m_setUp = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_manualInstall = nullptr;
};

} // namespace tovrin::ui
