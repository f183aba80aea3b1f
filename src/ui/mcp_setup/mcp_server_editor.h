#pragma once

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "ui/mcp_setup/mcp_setup_region.h"

#include <QList>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;

// One chip of the editor header: "<label>: <value>" on one line, at most 280 wide, and for
// some chips a small icon button with a tool tip.
class McpSetupChipView final : public QWidget
{
    Q_OBJECT

public:
    explicit McpSetupChipView(const McpSetupChip &chip, QWidget *parent = nullptr);

    const McpSetupChip &chip() const { return m_chip; }
    QLabel *labelText() const { return m_label; }
    ElidedLabel *valueText() const { return m_value; }
    // None without a button.
    QToolButton *button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    McpSetupChip m_chip;
    QLabel *m_label = nullptr;
    ElidedLabel *m_value = nullptr;
    QToolButton *m_button = nullptr;
};

// The editor region of the MCP setup page. Without a selected server it offers the ways of
// adding one; with one it shows "Server JSON" with the chips and the Format, Validate and Save
// buttons (side by side from 720 of width, the buttons below the chips when narrower), the raw
// JSON entry in a fixed-width font, and the status line.
class McpServerEditor final : public McpSetupRegion
{
    Q_OBJECT

public:
    static constexpr int kSideBySideWidth = 720;

    explicit McpServerEditor(McpSetupController &controller, QWidget *parent = nullptr);

    QWidget *emptyState() const { return m_emptyPage; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *addFromUrlButton() const { return m_addFromUrl; }
    QPushButton *addCustomButton() const { return m_addCustom; }

    QWidget *editorPage() const { return m_editorPage; }
    QLabel *title() const { return m_title; }
    QWidget *chipsArea() const { return m_chipsArea; }
    const QList<McpSetupChipView *> &chips() const { return m_chipViews; }
    QWidget *buttonsArea() const { return m_buttonsArea; }
    QPushButton *formatButton() const { return m_format; }
    QPushButton *validateButton() const { return m_validate; }
    QPushButton *saveButton() const { return m_save; }
    // The row of header buttons, which the sign-in controls extend after "Save".
    QHBoxLayout *headerButtons() const { return m_buttons; }
    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *statusLine() const { return m_status; }
    BusyRing *statusSpinner() const { return m_statusSpinner; }
    // Whether the chips and the buttons stand side by side.
    bool headerSideBySide() const;

    void showState();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildEmptyPage();
    QWidget *buildEditorPage();
    void arrangeHeader();
    void arrangeEmptyButtons();
    void showChips();
    void fitChipsHeight();
    void showEditorText();
    void showStatus();
    void restyle();
    void chipButtonClicked(const McpSetupChip &chip);

    McpSetupController &m_controller;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_emptyPage = nullptr;
    QBoxLayout *m_emptyButtons = nullptr;
    QPushButton *m_install = nullptr;
    QPushButton *m_addFromUrl = nullptr;
    QPushButton *m_addCustom = nullptr;
    QWidget *m_editorPage = nullptr;
    QBoxLayout *m_header = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_chipsArea = nullptr;
    QList<McpSetupChipView *> m_chipViews;
    std::vector<McpSetupChip> m_shownChips;
    QWidget *m_buttonsArea = nullptr;
    QHBoxLayout *m_buttons = nullptr;
    QPushButton *m_format = nullptr;
    QPushButton *m_validate = nullptr;
    QPushButton *m_save = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    quint64 m_shownRevision = 0;
    bool m_filling = false;
    QWidget *m_statusRow = nullptr;
    BusyRing *m_statusSpinner = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace tovrin::ui
