#include "ui/file_dialog_run.h"

#include <QFileDialog>
#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace tovrin::ui {

namespace {

struct DialogOutcome
{
    QPromise<void> closed;
    std::optional<QString> chosen;
};

} // namespace

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog *dialog)
{
    // The promise settles when the dialog object goes away, whether we delete it after the answer
    // or its parent takes it down first; QFuture resumes us from the event loop, never from
    // inside that destruction.
    auto outcome = std::make_shared<DialogOutcome>();
    outcome->closed.start();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, outcome](int result) {
        const QStringList selected = dialog->selectedFiles();
        if (result == QDialog::Accepted && !selected.isEmpty()) {
            outcome->chosen = selected.first();
        }
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [outcome] { outcome->closed.finish(); });
    const QFuture<void> closed = outcome->closed.future();
    dialog->open();
    co_await closed;
    co_return outcome->chosen;
}

} // namespace tovrin::ui
