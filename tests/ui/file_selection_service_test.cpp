/*
 * Runs the file chooser against a Qt file dialog and checks the optional path it gives: the chosen
 * file on accept, nothing on cancel or when the parent window goes away. The choice task is
 * started first, the dialog it opens is then driven by the test, and the task is awaited last.
 */
#include "ui/file_selection_service.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "picker_test_support.h"
#include "test_environment.h"

#include <QDir>

using namespace Qt::StringLiterals;
using tovrin::ui::FileSelectionService;

namespace {

class FileSelectionServiceTest : public tovrin::test::TestEnvironment
{
};

CORO_TEST_F(FileSelectionServiceTest, GivesTheChosenFileOrNoneWhenCancelled)
{
    const QString file = tempRoot() + u"/notes & plans.txt"_s;
    tovrin::FileIo::writeTextAtomic(file, u"x"_s);
    FileSelectionService service;

    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        // The QCoro task runs as soon as it is called and opens the dialog; awaiting it here would
        // wait for an answer that the code below has yet to give.
        QCoro::Task<std::optional<QString>> choice = service.chooseFile();
        QFileDialog *dialog = tovrin::test::waitForOpenFileDialog();
        CO_ASSERT_TRUE(dialog != nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(), QStringList{u"All Files (*)"_s});
        if (accept) {
            dialog->setDirectory(tempRoot());
            dialog->selectFile(file);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its override
        } else {
            dialog->reject();
        }
        const std::optional<QString> chosen = co_await std::move(choice);
        EXPECT_EQ(chosen, accept ? std::optional(file) : std::nullopt);
    }
}

CORO_TEST_F(FileSelectionServiceTest, ParentClosingWhileOpenGivesNone)
{
    auto *window = new QWidget;
    window->show();
    FileSelectionService service(window);
    QCoro::Task<std::optional<QString>> choice = service.chooseFile();
    CO_ASSERT_TRUE(tovrin::test::waitForOpenFileDialog() != nullptr);

    // Deleting the parent ends the open dialog unanswered; the pending choice must still finish.
    delete window;
    const std::optional<QString> chosen = co_await std::move(choice);
    EXPECT_EQ(chosen, std::nullopt);
}

} // namespace
