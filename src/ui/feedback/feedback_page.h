#pragma once

#include "controllers/feedback/feedback_page_controller.h"
#include "ui/widgets/confirmation_dialog.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tovrin::ui {

class BusyRing;
class ComposerField;
class MessageBanner;
class ProgressButton;
class SegmentedChoice;

// The feedback page, in the main window's content area in place of the workspace: a header with
// the draft status and a close button, then the draft being read, the form or the confirmation,
// and the form's footer with "Discard draft" and "Submit feedback". It shows its controller's
// state and forwards the user's typing and buttons to it; Ctrl+Enter submits. When it goes, its
// controller writes what is not yet stored.
class FeedbackPage final : public QWidget
{
    Q_OBJECT

public:
    explicit FeedbackPage(FeedbackPageInputs inputs, QWidget *parent = nullptr);
    ~FeedbackPage() override;

    FeedbackPageController &controller() { return m_controller; }

    QLabel *title() const { return m_title; }
    QLabel *headerStatus() const { return m_headerStatus; }
    QToolButton *closeButton() const { return m_close; }
    QWidget *loadingView() const { return m_loadingView; }
    QScrollArea *formView() const { return m_formView; }
    QWidget *confirmationView() const { return m_confirmationView; }

    SegmentedChoice *typeChoice() const { return m_type; }
    MessageBanner *errorBanner() const { return m_errorBanner; }
    MessageBanner *warningBanner() const { return m_warningBanner; }
    QPushButton *retryButton() const { return m_retry; }
    QLineEdit *titleField() const { return m_titleField; }
    QLineEdit *contactField() const { return m_contactField; }
    // The field of one of the six longer texts.
    ComposerField *textField(FeedbackText which) const;
    // The label above a field.
    QLabel *labelOf(const QWidget *field) const;
    QComboBox *areaChoice() const { return m_area; }
    QLabel *areaLabel() const { return m_areaLabel; }
    SegmentedChoice *severityChoice() const { return m_severity; }
    SegmentedChoice *priorityChoice() const { return m_priority; }
    QLabel *severityLabel() const { return m_severityLabel; }
    QLabel *priorityLabel() const { return m_priorityLabel; }

    QWidget *footer() const { return m_footer; }
    QLabel *footerStatus() const { return m_footerStatus; }
    QPushButton *discardButton() const { return m_discard; }
    ProgressButton *submitButton() const { return m_submit; }

    QLabel *referenceLabel() const { return m_reference; }
    QPushButton *sendAnotherButton() const { return m_sendAnother; }
    QPushButton *confirmationBackButton() const { return m_confirmationBack; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildHeader(QLayout *page);
    QWidget *buildForm();
    QWidget *buildConfirmation();
    void buildFooter(QLayout *page);
    // A label above a field, reached with its mnemonic-free buddy.
    QLabel *fieldLabel(const QString &text, QWidget *field);
    ComposerField *longTextField(FeedbackText which, int minimumLines, int maximumLines,
                                 const QString &hint);

    void showState();
    void showTexts();
    void restyle();
    void start(const QString &what, QCoro::Task<> task);
    void submitFromKeyboard();
    // Brings the banners at the top of the form into view once laid out.
    void revealBanners();
    // Keeps the form's column under the header's while the form's scroll bar comes and goes.
    void alignFormWithHeader();

    // The prompt goes after the controller, which asks it.
    ModalConfirmationPrompt m_prompt;
    FeedbackPageController m_controller;
    // Set while the page writes the controller's texts into its fields.
    bool m_showingTexts = false;
    bool m_bannerShown = false;
    bool m_formShownOnce = false;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_headerStatus = nullptr;
    QToolButton *m_close = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loadingView = nullptr;
    BusyRing *m_loadingRing = nullptr;
    QScrollArea *m_formView = nullptr;
    QWidget *m_formCanvas = nullptr;
    QWidget *m_confirmationView = nullptr;

    SegmentedChoice *m_type = nullptr;
    MessageBanner *m_errorBanner = nullptr;
    MessageBanner *m_warningBanner = nullptr;
    QPushButton *m_retry = nullptr;
    QLineEdit *m_titleField = nullptr;
    QWidget *m_bugTexts = nullptr;
    QWidget *m_featureTexts = nullptr;
    QList<QPair<FeedbackText, ComposerField *>> m_textFields;
    QList<QPair<const QWidget *, QLabel *>> m_labels;
    QLabel *m_areaLabel = nullptr;
    QComboBox *m_area = nullptr;
    QWidget *m_severityColumn = nullptr;
    QWidget *m_priorityColumn = nullptr;
    QLabel *m_severityLabel = nullptr;
    QLabel *m_priorityLabel = nullptr;
    SegmentedChoice *m_severity = nullptr;
    SegmentedChoice *m_priority = nullptr;
    QLineEdit *m_contactField = nullptr;

    QWidget *m_footer = nullptr;
    QLabel *m_footerStatus = nullptr;
    QPushButton *m_discard = nullptr;
    ProgressButton *m_submit = nullptr;

    QLabel *m_confirmationTitle = nullptr;
    QLabel *m_thanks = nullptr;
    QLabel *m_reference = nullptr;
    QPushButton *m_sendAnother = nullptr;
    QPushButton *m_confirmationBack = nullptr;
};

} // namespace tovrin::ui
