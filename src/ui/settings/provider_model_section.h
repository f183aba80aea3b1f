#pragma once

#include "controllers/settings/provider_model_rules.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin {
class ProviderModelSectionController;
}

namespace tovrin::ui {

class FlowLayout;
class LocalRuntimeSetupCard;
class ToggleSwitch;

// The "Provider & Model" page of the settings dialog, top to bottom: routing defaults, provider
// cards with the selected provider's card (key or local runtime, its model chips and a manual
// model), the enabled LLMs, the selected LLM's settings, "Save LLM settings" and "Reset", and the
// section's message. Shows its controller's state and forwards the user's actions; fields are
// only refilled when the controller's text differs, so typing never moves the caret.
class ProviderModelSection final : public QWidget
{
    Q_OBJECT

public:
    // One chip of the selected provider: its button and, for a manual or extra model, the
    // delete control.
    struct Chip
    {
        QString model;
        QPushButton *button = nullptr;
        QToolButton *remove = nullptr;
    };

    explicit ProviderModelSection(ProviderModelSectionController &controller,
                                  QWidget *parent = nullptr);
    ~ProviderModelSection() override;

    QLabel *title() const { return m_title; }
    QComboBox *runDefaultChoice() const { return m_runChoice; }
    QComboBox *plannerDefaultChoice() const { return m_plannerChoice; }
    // The provider cards by provider id, in the order shown.
    QList<QAbstractButton *> providerCards() const { return m_providerCards; }
    QAbstractButton *providerCard(const QString &providerId) const;
    QFrame *selectedProviderCard() const { return m_providerCard; }
    QLabel *selectedProviderTitle() const { return m_providerTitle; }
    LocalRuntimeSetupCard *runtimeCard() const { return m_runtimeCard; }
    QPushButton *refreshLocalModelsButton() const { return m_refreshLocal; }
    QLabel *apiKeyLabel() const { return m_apiKeyLabel; }
    QLineEdit *apiKeyField() const { return m_apiKey; }
    QPushButton *saveProviderButton() const { return m_saveProvider; }
    QPushButton *refreshModelsButton() const { return m_refreshModels; }
    QList<Chip> chips() const { return m_chipWidgets; }
    QWidget *chipArea() const { return m_chipArea; }
    QLineEdit *manualModelField() const { return m_manualModel; }
    QPushButton *enableManualModelButton() const { return m_enableManual; }
    QFrame *enabledLlmsCard() const { return m_enabledCard; }
    // The rows of "Enabled LLMs", in list order.
    QList<QAbstractButton *> enabledLlmRows() const { return m_rows; }
    QWidget *noEnabledLlms() const { return m_noRows; }
    QFrame *selectedLlmCard() const { return m_selectedCard; }
    QLabel *noSelectedLlm() const { return m_noSelection; }
    QLineEdit *displayNameField() const { return m_displayName; }
    ToggleSwitch *agentRunsSwitch() const { return m_allowRuns; }
    ToggleSwitch *plannerSwitch() const { return m_allowPlanner; }
    QRadioButton *runDefaultRadio() const { return m_runDefault; }
    QRadioButton *plannerDefaultRadio() const { return m_plannerDefault; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *resetButton() const { return m_reset; }
    QLabel *message() const { return m_message; }

    // Shows the state again; for changes the controller does not signal itself (the dialog's
    // saved feature flags).
    void refresh() { showState(); }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The provider cards beside the selected provider's card, or above it when the width at
    // hand cannot hold both.
    void arrangeProviders();
    QWidget *buildRouting();
    QWidget *buildProviders();
    QFrame *buildProviderCard();
    QFrame *buildEnabledLlms();
    QFrame *buildSelectedLlm();
    void showState();
    void showProviderCards();
    void showSelectedProvider();
    void showChips();
    void showRows();
    void showSelectedLlm();
    void restyle();
    void start(const QString &what, QCoro::Task<> task);

    ProviderModelSectionController &m_controller;

    QLabel *m_title = nullptr;
    QComboBox *m_runChoice = nullptr;
    QComboBox *m_plannerChoice = nullptr;
    QVBoxLayout *m_cardsColumn = nullptr;
    QBoxLayout *m_providersRow = nullptr;
    QWidget *m_providerColumn = nullptr;
    QPointer<QWidget> m_scrollViewport;
    QList<QAbstractButton *> m_providerCards;
    QStringList m_shownProviderIds;
    QFrame *m_providerCard = nullptr;
    QLabel *m_providerTitle = nullptr;
    QWidget *m_localBox = nullptr;
    LocalRuntimeSetupCard *m_runtimeCard = nullptr;
    QPushButton *m_refreshLocal = nullptr;
    QWidget *m_keyBox = nullptr;
    QLabel *m_apiKeyLabel = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QPushButton *m_saveProvider = nullptr;
    QPushButton *m_refreshModels = nullptr;
    QWidget *m_chipArea = nullptr;
    FlowLayout *m_chipFlow = nullptr;
    QList<Chip> m_chipWidgets;
    QString m_chipsProviderId;
    QList<ProviderModelChip> m_shownChips;
    QLineEdit *m_manualModel = nullptr;
    QPushButton *m_enableManual = nullptr;
    QFrame *m_enabledCard = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    QList<QAbstractButton *> m_rows;
    QWidget *m_noRows = nullptr;
    QFrame *m_selectedCard = nullptr;
    QStackedWidget *m_selectedStack = nullptr;
    QLabel *m_noSelection = nullptr;
    QLineEdit *m_displayName = nullptr;
    ToggleSwitch *m_allowRuns = nullptr;
    ToggleSwitch *m_allowPlanner = nullptr;
    QRadioButton *m_runDefault = nullptr;
    QRadioButton *m_plannerDefault = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace tovrin::ui
