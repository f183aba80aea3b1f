#pragma once

#include "wait.h"

#include <QApplication>
#include <QFileDialog>

namespace tovrin::test {

// The file dialog a picker has open, once it shows.
inline QFileDialog *waitForOpenFileDialog()
{
    QFileDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace tovrin::test
