/*
 * Drives the folder picker through its QFileDialog in coroutine tests: each one starts the task,
 * waits for the dialog to open, closes it from the test and only then awaits the answer. Awaiting
 * first would suspend the test before it could close the dialog.
 */
#include "ui/directory_selection_service.h"

#include "coro_test.h"
#include "picker_test_support.h"
#include "test_environment.h"

#include <QDir>

using namespace Qt::StringLiterals;
using tovrin::ui::DirectorySelectionService;

namespace {

class DirectorySelectionServiceTest : public tovrin::test::TestEnvironment
{
};

CORO_TEST_F(DirectorySelectionServiceTest, OpensAtTheInitialFolderWithItsConfirmButton)
{
    const QString start = tempRoot() + u"/current agents"_s;
    const QString chosen = tempRoot() + u"/new agents & more"_s;
    QDir().mkpath(start);
    QDir().mkpath(chosen);
    DirectorySelectionService service;

    QCoro::Task<std::optional<QString>> choice = service.chooseDirectory(start);
    QFileDialog *dialog = tovrin::test::waitForOpenFileDialog();
    CO_ASSERT_TRUE(dialog != nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), u"Use Agents Directory"_s);
    EXPECT_EQ(dialog->directory().absolutePath(), start);
    // Selecting before accepting makes this folder the dialog's answer. Its name holds spaces and
    // an ampersand, so the comparison at the end also shows that the path comes back unescaped.
    dialog->selectFile(chosen);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides its override
    const std::optional<QString> result = co_await std::move(choice);
    EXPECT_EQ(result, std::optional(chosen));
}

CORO_TEST_F(DirectorySelectionServiceTest, CancelGivesNone)
{
    DirectorySelectionService service;
    QCoro::Task<std::optional<QString>> choice = service.chooseDirectory(std::nullopt);
    QFileDialog *dialog = tovrin::test::waitForOpenFileDialog();
    CO_ASSERT_TRUE(dialog != nullptr);
    dialog->reject();
    const std::optional<QString> result = co_await std::move(choice);
    EXPECT_EQ(result, std::nullopt);
}

} // namespace
