#pragma once

#include "controllers/feedback/feedback_page_inputs.h"
#include "models/feedback_draft.h"
#include "services/task_scope.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace tovrin {

class ConfirmationPrompt;
class FeedbackDraftService;
struct FeedbackSubmission;

// The eight texts of the feedback form, in the order the page holds them.
enum class FeedbackText {
    title,
    contactEmail,
    bugActual,
    bugExpected,
    bugSteps,
    featureProblem,
    featureRequestedBehavior,
    featureWhyItMatters,
};

// What the feedback page shows.
struct FeedbackPageState
{
    // The form as typed (never trimmed); its "updatedAt" stays unset.
    FeedbackDraft form;
    bool loading = true;
    // A draft save is scheduled or running.
    bool saving = false;
    // The form has changes not yet written.
    bool unsaved = false;
    bool submitting = false;
    // The error banner's text; empty hides it.
    QString validationError;
    // The warning banner's text (with "Retry"); empty hides it.
    QString warning;
    // Set once a report was sent: the server's reference, empty when it gave none.
    std::optional<QString> sentReference;

    bool sent() const { return sentReference.has_value(); }
};

// The logic of the feedback page: the form kept as a draft of the signed-in account (written
// 450 ms after the last change), validation, sending the report through the page's
// FeedbackService, the confirmation and discarding. Every operation catches its failures into
// the page's banners and the error callback. After each wait an operation changes the page only
// while it is shown. When the page goes, changes not yet written are written at once in the
// home screen's task scope, by a task that owns what it uses.
class FeedbackPageController final : public QObject
{
    Q_OBJECT

public:
    // The nine areas, four severities and three priorities, in the order offered.
    static const QStringList &areas();
    static const QStringList &severities();
    static const QStringList &priorities();

    // Type bug, the first choices' defaults, the proposed e-mail trimmed, every other text empty.
    static FeedbackDraft blankForm(const QString &proposedContactEmail);
    // The stored draft as the page shows it: an empty draft takes the proposed e-mail (trimmed)
    // unless that is blank; an area, severity or priority not offered becomes the default.
    static FeedbackDraft formFromDraft(FeedbackDraft draft, const QString &proposedContactEmail);
    // The report sent for the form: texts trimmed, the body and the severity or priority of its
    // type.
    static FeedbackSubmission submissionOf(const FeedbackDraft &form);
    // The first reason the form cannot be sent, empty when it can.
    static QString validationErrorOf(const FeedbackDraft &form);
    // "Saving draft...", "Unsaved changes" or "Draft saved".
    static QString draftStatusOf(const FeedbackPageState &state);

    static QString textOf(const FeedbackDraft &form, FeedbackText which);
    static void setTextOf(FeedbackDraft &form, FeedbackText which, const QString &text);

    // prompt asks before a discard; it must outlive the controller.
    FeedbackPageController(FeedbackPageInputs inputs, ConfirmationPrompt &prompt,
                           QObject *parent = nullptr);
    // Leaves the page if it is still shown.
    ~FeedbackPageController() override;
    Q_DISABLE_COPY_MOVE(FeedbackPageController)

    const FeedbackPageState &state() const { return m_state; }
    QString draftStatus() const { return draftStatusOf(m_state); }
    bool isShown() const { return m_shown; }

    // The page opens: starts reading the draft.
    void open();
    // The page goes (back, another primary view, the window closing): a pending save is not
    // dropped but written at once, in the home screen's scope; nothing else changes any more.
    void leave();
    // The close button and "Back to workspace": the back callback.
    void back();

    // The user's typing and choices. A changed text schedules a save unless the page is loading
    // or the report was sent; another type, area, severity or priority changes the value and
    // schedules a save.
    void setText(FeedbackText which, const QString &text);
    void chooseType(FeedbackType type);
    void chooseArea(const QString &area);
    void chooseSeverity(const QString &severity);
    void choosePriority(const QString &priority);

    QCoro::Task<> load();
    // Restarts the wait before the draft is written, marks the form unsaved and clears both
    // banners.
    void scheduleSave();
    // Writes the draft of the form now; a failure shows the warning and calls the error callback.
    QCoro::Task<> saveDraft();
    // "Submit feedback", "Retry" and Ctrl+Enter.
    QCoro::Task<> submit();
    // "Send another": the blank form, stored after the usual wait.
    void sendAnother();
    // "Discard draft", after the user confirms.
    QCoro::Task<> discard();
    // Whether the submission may start now (the same checks submit() makes before validating).
    bool canSubmit() const;

    // Work the page started and does not await.
    TaskScope &tasks() { return m_tasks; }
    bool isSavePending() const;
    std::chrono::milliseconds saveDelay() const { return m_saveDelay; }
    // Test seam: the wait after the last change.
    void setSaveDelayForTesting(std::chrono::milliseconds delay) { m_saveDelay = delay; }

Q_SIGNALS:
    void changed();

private:
    // Puts the eight texts of replacement in the form; true when any of them changed.
    bool replaceTexts(const FeedbackDraft &replacement);
    void onSaveTimer();
    void reportError(const QString &message) const;
    void reportStatus(const QString &message) const;

    FeedbackPageInputs m_inputs;
    ConfirmationPrompt &m_prompt;
    // Shared with running operations, which keep it while they wait.
    std::shared_ptr<FeedbackDraftService> m_drafts;
    FeedbackPageState m_state;
    TaskScope m_tasks;
    QTimer *m_saveTimer = nullptr;
    std::chrono::milliseconds m_saveDelay{450};
    bool m_shown = false;
};

} // namespace tovrin
