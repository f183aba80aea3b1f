#include "controllers/settings/provider_model_section_controller.h"
#include "pane_test.h"
#include "scripted_settings_services.h"
#include "services/config/app_config_service.h"
#include "ui/settings/local_runtime_setup_card.h"
#include "ui/settings/provider_model_section.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ProviderModelScreenshotTest : public test::PaneTest
{
protected:
    // An account on OpenAI with two enabled LLMs (and a Groq one behind its flag).
    void storeAccount(bool groqFlag, const QString &runDefault)
    {
        AppConfigService config;
        AppConfig stored = QCoro::waitFor(config.loadOrDefault());
        stored.agentsRootPath = agentsRoot();
        stored.featureFlags.insert(u"groq_provider"_s, groqFlag);
        stored.openAiApiKey = u"sk-live-1234"_s;
        stored.enabledLlms = {
            {u"openai_gpt-5-4-mini"_s, u"OpenAI - gpt-5.4-mini"_s, u"openai"_s, u"gpt-5.4-mini"_s,
             true, true, true},
            {u"ollama_gemma4-e2b"_s, u"Local LLM - gemma4:e2b"_s, u"ollama"_s, u"gemma4:e2b"_s,
             true, true, false},
            {u"groq_llama-3-1-8b-instant"_s, u"Groq - llama-3.1-8b-instant"_s, u"groq"_s,
             u"llama-3.1-8b-instant"_s, true, true, true},
        };
        stored.defaultRunLlmId = runDefault;
        stored.defaultPlannerLlmId = u"openai_gpt-5-4-mini"_s;
        QCoro::waitFor(config.saveConfig(stored));
    }

    // Opens the dialog on the "Provider & Model" section once the loading at opening is done.
    SettingsDialog *open(QWidget *window)
    {
        fakes.log->clear();
        m_shown.emplace(showSettingsDialog(window, fakes.services(), {}, {}, u"Dark"_s));
        SettingsDialog *dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            dialog = qobject_cast<SettingsDialog *>(ModalDialog::openIn(window));
            return dialog != nullptr;
        }));
        if (!dialog) {
            return nullptr;
        }
        EXPECT_TRUE(test::waitUntil([&] {
            return fakes.log->contains(u"mcp.load"_s)
                   && dialog->controller().tasks().runningCount() == 0;
        }));
        QTest::mouseClick(dialog->navRow(SettingsSection::llm), Qt::LeftButton);
        return dialog;
    }

    void close(SettingsDialog *dialog)
    {
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_shown->isReady();
        }));
    }

    test::ScriptedSettingsServices fakes;
    std::optional<QCoro::Task<>> m_shown;
};

TEST_F(ProviderModelScreenshotTest, OpenAiSelectedWithTwoEnabledLlms)
{
    storeAccount(false, u"openai_gpt-5-4-mini"_s);
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1600, 1000));
    SettingsDialog *dialog = open(window);
    ASSERT_NE(dialog, nullptr);
    ProviderModelSection *section = dialog->providerModelSection();
    QTest::mouseClick(section->providerCard(u"openai"_s), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"provider_model_openai"_s).toStdString());

    auto *page = qobject_cast<QScrollArea *>(dialog->page(SettingsSection::llm));
    ASSERT_NE(page, nullptr);
    // Shown, and inside the part of the page that is scrolled into view.
    const auto visible = [&](const QWidget *part) {
        return shot.shows(part) && shot.rectOf(page->viewport()).contains(shot.rectOf(part));
    };
    EXPECT_TRUE(visible(section->title()));
    EXPECT_TRUE(visible(section->runDefaultChoice()));
    EXPECT_TRUE(visible(section->plannerDefaultChoice()));
    EXPECT_EQ(section->runDefaultChoice()->currentText(),
              u"OpenAI - gpt-5.4-mini / gpt-5.4-mini"_s);
    EXPECT_EQ(section->runDefaultChoice()->count(), 2);
    ASSERT_EQ(section->providerCards().size(), 3);
    for (QAbstractButton *card : section->providerCards()) {
        EXPECT_TRUE(visible(card)) << card->objectName().toStdString();
    }
    EXPECT_EQ(section->selectedProviderTitle()->text(), u"OpenAI"_s);
    EXPECT_TRUE(visible(section->apiKeyField()));
    EXPECT_TRUE(visible(section->saveProviderButton()));
    ASSERT_EQ(section->chips().size(), 5);
    for (const ProviderModelSection::Chip &chip : section->chips()) {
        EXPECT_TRUE(visible(chip.button)) << chip.model.toStdString();
    }
    EXPECT_TRUE(visible(section->manualModelField()));
    // Rows stand in the stated order, the provider cards left of the selected provider.
    EXPECT_LT(shot.rectOf(section->runDefaultChoice()).bottom(),
              shot.rectOf(section->providerCards().first()).top());
    EXPECT_LT(shot.rectOf(section->providerCards().first()).right(),
              shot.rectOf(section->selectedProviderTitle()).left());
    EXPECT_LT(shot.rectOf(section->manualModelField()).bottom(),
              shot.rectOf(section->enabledLlmsCard()).top());
    // The selected provider's card carries the primary tint, another one does not.
    const ThemeRoles &roles = ThemeRoles::current();
    const auto primaryPixels = [&](const QWidget *part) {
        return shot.countPixels(shot.rectOf(part), [&](QColor c) {
            return test::colorDistance(c, roles.primary) < 40;
        });
    };
    EXPECT_GT(primaryPixels(section->providerCard(u"openai"_s)),
              primaryPixels(section->providerCard(u"anthropic"_s)));

    // The page scrolls down to the enabled LLMs and the selected one.
    page->ensureWidgetVisible(section->saveButton(), 0, 24);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"provider_model_openai_lower"_s).toStdString());
    ASSERT_EQ(section->enabledLlmRows().size(), 2);
    for (QAbstractButton *row : section->enabledLlmRows()) {
        EXPECT_TRUE(visible(row));
    }
    EXPECT_TRUE(visible(section->selectedLlmCard()));
    EXPECT_TRUE(visible(section->displayNameField()));
    EXPECT_TRUE(visible(section->runDefaultRadio()));
    EXPECT_TRUE(visible(section->saveButton()));
    EXPECT_LT(shot.rectOf(section->enabledLlmsCard()).bottom(),
              shot.rectOf(section->selectedLlmCard()).top());
    close(dialog);

    // With the Groq flag on, a fourth card.
    storeAccount(true, u"openai_gpt-5-4-mini"_s);
    dialog = open(window);
    ASSERT_NE(dialog, nullptr);
    section = dialog->providerModelSection();
    page = qobject_cast<QScrollArea *>(dialog->page(SettingsSection::llm));
    EXPECT_EQ(section->providerCards().size(), 4);
    ASSERT_TRUE(shot.take());
    EXPECT_TRUE(visible(section->providerCard(u"groq"_s)));
    EXPECT_EQ(section->enabledLlmRows().size(), 3);
    close(dialog);
}

TEST_F(ProviderModelScreenshotTest, TheLocalRuntimeCardWithTheModelMissing)
{
    storeAccount(false, u"ollama_gemma4-e2b"_s);
    fakes.localRuntime->next = {QString(),
                                true,
                                true,
                                false,
                                OllamaSetupState::modelMissing,
                                u"gemma4:e2b is not available locally yet."_s,
                                std::nullopt};
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1600, 1000));
    SettingsDialog *dialog = open(window);
    ASSERT_NE(dialog, nullptr);
    ProviderModelSection *section = dialog->providerModelSection();
    QTest::mouseClick(section->providerCard(u"ollama"_s), Qt::LeftButton);
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"provider_model_local_runtime"_s).toStdString());

    LocalRuntimeSetupCard *card = section->runtimeCard();
    EXPECT_TRUE(shot.shows(card));
    EXPECT_EQ(fakes.localRuntime->checks, QStringList{u"gemma4:e2b"_s});
    EXPECT_EQ(card->message()->text(), u"gemma4:e2b is not available locally yet."_s);
    EXPECT_TRUE(card->rowMarked(0));
    EXPECT_TRUE(card->rowMarked(1));
    EXPECT_FALSE(card->rowMarked(2));
    for (QWidget *part :
         {static_cast<QWidget *>(card->setUpButton()), static_cast<QWidget *>(card->retryButton()),
          static_cast<QWidget *>(card->manualInstallButton()),
          static_cast<QWidget *>(section->refreshLocalModelsButton())}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    EXPECT_FALSE(section->apiKeyField()->isVisible());
    close(dialog);
}

} // namespace
} // namespace tovrin::ui
