#include "ui/settings/provider_model_section.h"

#include "controllers/settings/provider_model_section_controller.h"
#include "controllers/settings/settings_dialog_controller.h"
#include "pane_test.h"
#include "scripted_settings_services.h"
#include "ui/settings/local_runtime_setup_card.h"
#include "ui/widgets/toggle_switch.h"
#include "wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ProviderModelSectionTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        dialog.emplace(fakes.services(), u"Dark"_s, nullptr);
        section = new ProviderModelSection(dialog->providerModel());
        section->resize(900, 1400);
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section));
    }

    void TearDown() override
    {
        delete section;
        dialog.reset();
        PaneTest::TearDown();
    }

    ProviderModelSectionController &controller() { return dialog->providerModel(); }

    QPushButton *chipButton(const QString &model)
    {
        for (const ProviderModelSection::Chip &chip : section->chips()) {
            if (chip.model == model) {
                return chip.button;
            }
        }
        return nullptr;
    }

    QToolButton *chipRemove(const QString &model)
    {
        for (const ProviderModelSection::Chip &chip : section->chips()) {
            if (chip.model == model) {
                return chip.remove;
            }
        }
        return nullptr;
    }

    static QString rowText(QAbstractButton *row, const char *objectName)
    {
        return row->findChild<QLabel *>(QString::fromLatin1(objectName))->text();
    }

    test::ScriptedSettingsServices fakes;
    std::optional<SettingsDialogController> dialog;
    ProviderModelSection *section = nullptr;
};

TEST_F(ProviderModelSectionTest, CardsChipsRowsAndTheSelectedLlm)
{
    AppConfig config;
    config.openAiApiKey = u"sk-stored"_s;
    controller().applyLoadedConfig(config);

    ASSERT_EQ(section->providerCards().size(), 3);
    EXPECT_EQ(rowText(section->providerCard(u"ollama"_s), "provider.card.subtitle"),
              u"Local runtime"_s);
    EXPECT_EQ(rowText(section->providerCard(u"anthropic"_s), "provider.card.subtitle"),
              u"Not configured"_s);
    EXPECT_EQ(section->selectedProviderTitle()->text(), u"OpenAI"_s);
    EXPECT_EQ(section->apiKeyLabel()->text(), u"OpenAI API key"_s);
    EXPECT_EQ(section->apiKeyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(section->apiKeyField()->placeholderText(), u"sk-..."_s);
    EXPECT_TRUE(section->noEnabledLlms()->isVisible());
    EXPECT_FALSE(section->noSelectedLlm()->isHidden());

    // A key typed and saved connects the provider; a click on another card shows its key.
    QTest::keyClicks(section->apiKeyField(), u"sk-new"_s);
    QTest::mouseClick(section->saveProviderButton(), Qt::LeftButton);
    EXPECT_EQ(rowText(section->providerCard(u"openai"_s), "provider.card.subtitle"),
              u"Connected"_s);
    EXPECT_EQ(section->message()->text(), u"Saved OpenAI provider setup."_s);
    QTest::mouseClick(section->providerCard(u"anthropic"_s), Qt::LeftButton);
    EXPECT_EQ(section->apiKeyField()->text(), QString());
    EXPECT_EQ(section->apiKeyField()->placeholderText(), u"sk-ant-..."_s);
    QTest::mouseClick(section->providerCard(u"openai"_s), Qt::LeftButton);
    EXPECT_EQ(section->apiKeyField()->text(), u"sk-stored"_s + u"sk-new"_s);

    // A chip enables its model: a row, the routing choice and the selected card follow.
    QPushButton *mini = chipButton(u"gpt-5.4-mini"_s);
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(mini->text(), u"Enable gpt-5.4-mini"_s);
    EXPECT_EQ(chipRemove(u"gpt-5.4-mini"_s), nullptr);
    QTest::mouseClick(mini, Qt::LeftButton);
    EXPECT_EQ(chipButton(u"gpt-5.4-mini"_s)->text(), u"Disable gpt-5.4-mini"_s);
    ASSERT_EQ(section->enabledLlmRows().size(), 1);
    QAbstractButton *row = section->enabledLlmRows().first();
    EXPECT_EQ(rowText(row, "llm.row.title"), u"OpenAI - gpt-5.4-mini"_s);
    EXPECT_EQ(rowText(row, "llm.row.line"), u"OpenAI / gpt-5.4-mini | Planner | Planner default"_s);
    EXPECT_FALSE(section->noEnabledLlms()->isVisible());
    EXPECT_EQ(section->plannerDefaultChoice()->currentText(),
              u"OpenAI - gpt-5.4-mini / gpt-5.4-mini"_s);
    EXPECT_EQ(section->runDefaultChoice()->count(), 0);
    EXPECT_EQ(section->displayNameField()->text(), u"OpenAI - gpt-5.4-mini"_s);
    EXPECT_FALSE(section->runDefaultRadio()->isEnabled());
    EXPECT_TRUE(section->plannerDefaultRadio()->isChecked());

    // "Agent runs" on: offered for runs, then chosen as the run default.
    QTest::mouseClick(section->agentRunsSwitch(), Qt::LeftButton);
    EXPECT_EQ(section->runDefaultChoice()->count(), 1);
    EXPECT_EQ(section->runDefaultChoice()->currentIndex(), 0);
    EXPECT_TRUE(section->runDefaultRadio()->isChecked());

    // Typing a name renames the row at once without disturbing the field.
    section->displayNameField()->selectAll();
    QTest::keyClicks(section->displayNameField(), u"Mini "_s);
    EXPECT_EQ(section->displayNameField()->text(), u"Mini "_s);
    EXPECT_EQ(section->displayNameField()->cursorPosition(), 5);
    EXPECT_EQ(rowText(section->enabledLlmRows().first(), "llm.row.title"), u"Mini"_s);
    // An emptied field is filled again when it is left.
    section->displayNameField()->selectAll();
    QTest::keyClick(section->displayNameField(), Qt::Key_Backspace);
    EXPECT_EQ(section->displayNameField()->text(), QString());
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(section->displayNameField(), &leave);
    EXPECT_EQ(section->displayNameField()->text(), u"Mini"_s);

    // Enter in the manual field enables a manual model, which can be removed again.
    QTest::keyClicks(section->manualModelField(), u"gpt-lab"_s);
    QTest::keyClick(section->manualModelField(), Qt::Key_Return);
    EXPECT_EQ(section->manualModelField()->text(), QString());
    ASSERT_NE(chipRemove(u"gpt-lab"_s), nullptr);
    EXPECT_EQ(chipRemove(u"gpt-lab"_s)->toolTip(), u"Remove manual model"_s);
    EXPECT_EQ(section->enabledLlmRows().size(), 2);
    QTest::mouseClick(section->enabledLlmRows().first(), Qt::LeftButton);
    EXPECT_EQ(section->displayNameField()->text(), u"Mini"_s);
    QTest::mouseClick(chipRemove(u"gpt-lab"_s), Qt::LeftButton);
    EXPECT_EQ(chipButton(u"gpt-lab"_s), nullptr);
    EXPECT_EQ(section->message()->text(), u"Removed manual model gpt-lab."_s);
    EXPECT_EQ(section->enabledLlmRows().size(), 1);
}

TEST_F(ProviderModelSectionTest, TheLocalProviderShowsTheRuntimeCard)
{
    controller().applyLoadedConfig(AppConfig::freeLocalDefaults(agentsRoot()));
    controller().selectProvider(u"ollama"_s);
    EXPECT_EQ(section->selectedProviderTitle()->text(), u"Local LLM"_s);
    EXPECT_FALSE(section->apiKeyField()->isVisible());
    EXPECT_FALSE(section->runtimeCard()->isVisible());
    EXPECT_TRUE(section->refreshLocalModelsButton()->isVisible());

    fakes.localRuntime->next = {QString(),
                                true,
                                true,
                                false,
                                OllamaSetupState::modelMissing,
                                u"gemma4:e2b is not available locally yet."_s,
                                std::nullopt};
    QTest::mouseClick(section->refreshLocalModelsButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return section->runtimeCard()->isVisible(); }));
    ASSERT_TRUE(test::waitUntil([&] { return controller().tasks().runningCount() == 0; }));
    LocalRuntimeSetupCard *card = section->runtimeCard();
    EXPECT_EQ(card->message()->text(), u"gemma4:e2b is not available locally yet."_s);
    EXPECT_EQ(card->setUpButton()->text(), u"Set Up Local Runtime"_s);

    // While a set-up runs the card's buttons wait; the section's refresh does not.
    fakes.localRuntime->holdSetUps = true;
    fakes.localRuntime->result = {
        u"gemma4:e2b"_s,       true,        true, true, OllamaSetupState::ready,
        u"Ollama is ready."_s, std::nullopt};
    QTest::mouseClick(card->setUpButton(), Qt::LeftButton);
    EXPECT_EQ(card->setUpButton()->text(), u"Preparing Runtime..."_s);
    for (QPushButton *button :
         {card->setUpButton(), card->retryButton(), card->manualInstallButton()}) {
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_TRUE(section->refreshLocalModelsButton()->isEnabled());
    fakes.localRuntime->holdSetUps = false;
    ASSERT_TRUE(test::waitUntil([&] { return controller().tasks().runningCount() == 0; }));
    EXPECT_EQ(card->setUpButton()->text(), u"Local Runtime Ready"_s);
    EXPECT_TRUE(card->setUpButton()->isEnabled());
    EXPECT_EQ(section->message()->text(), u"Local runtime is ready."_s);

    QTest::mouseClick(card->manualInstallButton(), Qt::LeftButton);
    EXPECT_EQ(fakes.localRuntime->manualInstalls, 1);
}

TEST_F(ProviderModelSectionTest, TheRuntimeCardShowsItsStatus)
{
    int setUps = 0;
    int retries = 0;
    LocalRuntimeSetupCard card({[&] { ++setUps; }, [&] { ++retries; }, {}});
    card.resize(600, 300);
    card.show();

    OllamaSetupStatus ready{u"gemma4:e2b"_s,       true,   true, true, OllamaSetupState::ready,
                            u"Ollama is ready."_s, u"  "_s};
    card.setStatus(ready, false);
    EXPECT_EQ(card.line()->text(), u"Ollama is reachable and gemma4:e2b is available locally."_s);
    EXPECT_EQ(card.rowText(2)->text(), u"gemma4:e2b downloaded"_s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(card.rowMarked(i)) << i;
    }
    EXPECT_TRUE(card.detail()->isHidden());
    EXPECT_EQ(card.setUpButton()->text(), u"Local Runtime Ready"_s);
    EXPECT_TRUE(card.setUpButton()->isEnabled());
    QTest::mouseClick(card.setUpButton(), Qt::LeftButton);
    QTest::mouseClick(card.retryButton(), Qt::LeftButton);
    // A missing callback does nothing.
    QTest::mouseClick(card.manualInstallButton(), Qt::LeftButton);
    EXPECT_EQ(setUps, 1);
    EXPECT_EQ(retries, 1);

    OllamaSetupStatus failed{u"m"_s,
                             false,
                             false,
                             false,
                             OllamaSetupState::failed,
                             u"The local runtime check failed."_s,
                             u"FormatException: bad list"_s};
    card.setStatus(failed, false);
    EXPECT_TRUE(card.detail()->isVisible());
    EXPECT_EQ(card.detail()->text(), u"FormatException: bad list"_s);
    EXPECT_FALSE(card.rowMarked(0));
    EXPECT_EQ(card.line()->text(),
              u"Local runs use Ollama on this machine. The default recommendation is "
              "gemma4:e2b."_s);

    OllamaSetupStatus missing = ready;
    missing.state = OllamaSetupState::modelMissing;
    missing.modelAvailable = false;
    card.setStatus(missing, true);
    EXPECT_EQ(card.setUpButton()->text(), u"Preparing Runtime..."_s);
    for (QPushButton *button :
         {card.setUpButton(), card.retryButton(), card.manualInstallButton()}) {
        EXPECT_FALSE(button->isEnabled());
    }
}

} // namespace
} // namespace tovrin::ui
