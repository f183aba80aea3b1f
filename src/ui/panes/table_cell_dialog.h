#pragma once

#include "controllers/panes/table_panel_controller.h"

#include <QPointer>
#include <QWidget>

namespace tovrin::ui {

class ModalDialog;

// The dialog that edits one cell of a data table: titled "Edit "<column>"", one focused field
// holding the value. Enter in the field and "Save" answer the field's text (also when empty);
// "Cancel", Esc and a click on the scrim answer nothing.
class TableCellDialog final
{
public:
    TableCellDialog() = delete;

    // A dialog not yet open; object names "table_cell.field", "table_cell.cancel" and
    // "table_cell.save" on its parts.
    static ModalDialog *create(const QString &column, const QString &value);
};

// The cell prompt of the table pane: the cell dialog over host's window.
class ModalTableCellPrompt final : public TableCellPrompt
{
public:
    explicit ModalTableCellPrompt(QWidget *host);

    QCoro::Task<std::optional<QString>> editCell(QString column, QString value) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace tovrin::ui
