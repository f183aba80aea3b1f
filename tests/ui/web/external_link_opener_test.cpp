/*
 * Checks what the user sees when a web link is opened from a page: a dialog with the address if
 * the browser cannot be started, nothing if it opens or if the scheme is not for the browser. The
 * desktop is replaced by openers that either throw or record the address. Opening runs as a task,
 * so each test waits for its outcome.
 */
#include "ui/web/external_link_opener.h"

#include "models/exceptions.h"
#include "pane_test.h"
#include "recording_opener.h"
#include "services/system/external_url_service.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

// A desktop where no browser can be started.
class NoBrowser final : public platform::ShellOpener
{
public:
    // The reason given here must turn up in brackets in the dialog's text.
    void openUrl(const QString &) override { throw Exception(u"xdg-open: no method available"_s); }
    QCoro::Task<> revealPath(QString) override { co_return; }
};

class ExternalLinkOpenerTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        m_window->activateWindow();
        // The link opener is never told about this window, so the window has to be active for the
        // dialog to be found over it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }
    void TearDown() override
    {
        // The window and any dialog in it go before the base tears down what they may use.
        m_window.reset();
        PaneTest::TearDown();
    }

    std::unique_ptr<QWidget> m_window;
};

TEST_F(ExternalLinkOpenerTest, ALinkNoBrowserCanOpenIsShownOverTheWindowWithItsAddress)
{
    // The opener works with this service by reference, so the service is declared first and
    // destroyed last.
    ExternalUrlService urls(std::make_unique<NoBrowser>());
    ExternalLinkOpener links(urls);
    links.open(QUrl(u"https://example.com/report?id=7"_s));
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(m_window.get()) != nullptr; }));
    auto *text = m_window->findChild<TextBlock *>(u"linkFailure.text"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), u"The browser could not be opened (xdg-open: no method available). "
                            u"Open this address in a browser: https://example.com/report?id=7"_s);
    // The address can be selected and copied.
    text->setSelection(0, text->text().size());
    EXPECT_TRUE(text->selectedText().endsWith(u"https://example.com/report?id=7"_s));
    auto *close = m_window->findChild<QPushButton *>(u"linkFailure.close"_s);
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(m_window.get()) == nullptr; }));
}

TEST_F(ExternalLinkOpenerTest, AnOpenedLinkOrAnotherSchemeShowsNothing)
{
    QStringList opened;
    ExternalUrlService urls(std::make_unique<test::RecordingOpener>(&opened));
    QStringList reported;
    // With a callback of its own the opener reports failures as text, so a failure would show up
    // in the list.
    ExternalLinkOpener links(urls, [&](const QString &message) { reported.append(message); });
    links.open(QUrl(u"https://example.com/a"_s));
    links.open(QUrl(u"file:///etc/passwd"_s));
    // Nothing reported means something only after both attempts have finished, so the test waits
    // for the tasks to run out.
    ASSERT_TRUE(test::waitUntil([&] { return links.tasks().runningCount() == 0; }));
    // The file address is missing here and in the reports: another scheme is dropped silently.
    EXPECT_EQ(opened, QStringList{u"https://example.com/a"_s});
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(ModalDialog::openIn(m_window.get()), nullptr);
}

} // namespace
} // namespace tovrin::ui
