#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QFileDialog;

namespace tovrin::ui {

// Shows the dialog (window-modal over its parent), takes ownership of it and completes with the
// first selected path once it closes: none when the user cancels or the dialog is destroyed
// with its parent before an answer.
QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog *dialog);

} // namespace tovrin::ui
