#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tovrin::ui {

class ModalDialog;

// The explorer's "New Folder" dialog: one focused field "Folder Name", "Cancel" and "Create".
// Only "Create" answers; Enter in the field does not.
class NewFolderDialog final
{
public:
    NewFolderDialog() = delete;

    // A dialog not yet open; object names "new_folder.field", "new_folder.cancel" and
    // "new_folder.create" on its parts.
    static ModalDialog *create();
    // Opens the dialog over host's window: the field's text on "Create", none otherwise.
    static QCoro::Task<std::optional<QString>> ask(QWidget *host);
};

} // namespace tovrin::ui
