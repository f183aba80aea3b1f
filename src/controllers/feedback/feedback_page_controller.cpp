/*
 * Runs a feedback form whose content is kept as a draft until the report is sent or discarded.
 * open() starts load(), which fills m_state; edits then go through scheduleSave(), which restarts
 * a single timer whose timeout starts saveDraft(). submit() validates, writes the draft, sends the
 * report and clears the draft, while discard() clears it after a confirmation. The coroutines
 * share m_state and m_shown with the edit handlers, so what they read before a wait may have
 * changed after it. leave() ends the cycle by clearing m_shown and handing an unwritten form to a
 * separate task.
 */
#include "controllers/feedback/feedback_page_controller.h"

#include "controllers/confirmation_prompt.h"
#include "models/exceptions.h"
#include "models/feedback_submission.h"
#include "services/account/feedback_draft_service.h"
#include "services/account/feedback_service.h"
#include "services/config/app_paths.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcFeedback, "tovrin.feedback")

constexpr std::array kTexts{
    FeedbackText::title,
    FeedbackText::contactEmail,
    FeedbackText::bugActual,
    FeedbackText::bugExpected,
    FeedbackText::bugSteps,
    FeedbackText::featureProblem,
    FeedbackText::featureRequestedBehavior,
    FeedbackText::featureWhyItMatters,
};

// Writes the draft of a page that has gone. It owns everything it uses, so it finishes after
// the page and its controller are destroyed.
QCoro::Task<> keepDraftOfLeftPage(FeedbackDraft draft)
{
    FeedbackDraftService drafts(AppPaths::instance());
    co_await drafts.saveDraft(std::move(draft));
}

} // namespace

// These strings are both the choices and the test for them: chooseArea and formFromDraft compare
// exactly, so rewording one makes a stored draft with the former wording fall back to the default.
// The same holds for severities and priorities.
const QStringList &FeedbackPageController::areas()
{
    static const QStringList areas{
        u"Agent run"_s,
        u"Planner"_s,
        u"MCP Servers"_s,
        u"Settings"_s,
        u"Account or billing"_s,
        u"Model/provider setup"_s,
        u"Files or workspace"_s,
        u"Visual output"_s,
        u"Other"_s,
    };
    return areas;
}

const QStringList &FeedbackPageController::severities()
{
    static const QStringList severities{u"Blocking"_s, u"High"_s, u"Medium"_s, u"Low"_s};
    return severities;
}

const QStringList &FeedbackPageController::priorities()
{
    static const QStringList priorities{u"Important now"_s, u"Useful soon"_s, u"Nice to have"_s};
    return priorities;
}

FeedbackDraft FeedbackPageController::blankForm(const QString &proposedContactEmail)
{
    FeedbackDraft form;
    form.contactEmail = proposedContactEmail.trimmed();
    return form;
}

FeedbackDraft FeedbackPageController::formFromDraft(FeedbackDraft draft,
                                                    const QString &proposedContactEmail)
{
    const FeedbackDraft defaults;
    // A draft with other content keeps its contact field even when that is blank, so an address
    // the user removed does not come back on the next load.
    if (draft.isEmpty() && !proposedContactEmail.trimmed().isEmpty()) {
        draft.contactEmail = proposedContactEmail.trimmed();
    }
    // Without these three checks a value that is not offered would stay in the form and go out
    // with the report.
    if (!areas().contains(draft.area)) {
        draft.area = defaults.area;
    }
    if (!severities().contains(draft.bugSeverity)) {
        draft.bugSeverity = defaults.bugSeverity;
    }
    if (!priorities().contains(draft.featurePriority)) {
        draft.featurePriority = defaults.featurePriority;
    }
    draft.updatedAt.reset();
    return draft;
}

FeedbackSubmission FeedbackPageController::submissionOf(const FeedbackDraft &form)
{
    FeedbackSubmission submission;
    submission.type = form.type;
    submission.title = form.title.trimmed();
    submission.area = form.area.trimmed();
    submission.contactEmail = form.contactEmail.trimmed();
    // Only the texts of the chosen type are sent. Those typed for the other type stay in the form
    // and its draft, so switching back shows them again.
    if (form.type == FeedbackType::bug) {
        submission.body = {{u"actual"_s, form.bugActual.trimmed()},
                           {u"expected"_s, form.bugExpected.trimmed()},
                           {u"steps"_s, form.bugSteps.trimmed()}};
        submission.severity = form.bugSeverity.trimmed();
    } else {
        submission.body = {{u"problem"_s, form.featureProblem.trimmed()},
                           {u"requestedBehavior"_s, form.featureRequestedBehavior.trimmed()},
                           {u"whyItMatters"_s, form.featureWhyItMatters.trimmed()}};
        submission.priority = form.featurePriority.trimmed();
    }
    return submission;
}

// The title is checked first, then the one main text of the chosen type; the other fields may stay
// empty. Spaces alone count as empty, because submissionOf would trim them away.
QString FeedbackPageController::validationErrorOf(const FeedbackDraft &form)
{
    if (form.title.trimmed().isEmpty()) {
        return u"Add a title before submitting feedback."_s;
    }
    if (form.type == FeedbackType::bug && form.bugActual.trimmed().isEmpty()) {
        return u"Describe what happened before submitting a bug report."_s;
    }
    if (form.type == FeedbackType::feature && form.featureProblem.trimmed().isEmpty()) {
        return u"Describe the workflow this should improve before submitting a feature "
               u"suggestion."_s;
    }
    return {};
}

QString FeedbackPageController::draftStatusOf(const FeedbackPageState &state)
{
    // Tested first because scheduleSave() sets both flags, so the wait before a write already
    // reads as "Saving draft...". After a failed write only unsaved is left, which gives "Unsaved
    // changes".
    if (state.saving) {
        return u"Saving draft..."_s;
    }
    return state.unsaved ? u"Unsaved changes"_s : u"Draft saved"_s;
}

QString FeedbackPageController::textOf(const FeedbackDraft &form, FeedbackText which)
{
    // A new FeedbackText has to be added here, in setTextOf and in kTexts. The compiler can warn
    // about the two switches but not about the array, and replaceTexts would pass over a text
    // missing there.
    switch (which) {
    case FeedbackText::title:
        return form.title;
    case FeedbackText::contactEmail:
        return form.contactEmail;
    case FeedbackText::bugActual:
        return form.bugActual;
    case FeedbackText::bugExpected:
        return form.bugExpected;
    case FeedbackText::bugSteps:
        return form.bugSteps;
    case FeedbackText::featureProblem:
        return form.featureProblem;
    case FeedbackText::featureRequestedBehavior:
        return form.featureRequestedBehavior;
    case FeedbackText::featureWhyItMatters:
        return form.featureWhyItMatters;
    }
    return {};
}

void FeedbackPageController::setTextOf(FeedbackDraft &form, FeedbackText which, const QString &text)
{
    switch (which) {
    case FeedbackText::title:
        form.title = text;
        break;
    case FeedbackText::contactEmail:
        form.contactEmail = text;
        break;
    case FeedbackText::bugActual:
        form.bugActual = text;
        break;
    case FeedbackText::bugExpected:
        form.bugExpected = text;
        break;
    case FeedbackText::bugSteps:
        form.bugSteps = text;
        break;
    case FeedbackText::featureProblem:
        form.featureProblem = text;
        break;
    case FeedbackText::featureRequestedBehavior:
        form.featureRequestedBehavior = text;
        break;
    case FeedbackText::featureWhyItMatters:
        form.featureWhyItMatters = text;
        break;
    }
}

FeedbackPageController::FeedbackPageController(FeedbackPageInputs inputs,
                                               ConfirmationPrompt &prompt, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_prompt(prompt)
    , m_drafts(std::make_shared<FeedbackDraftService>(AppPaths::instance()))
    , m_saveTimer(new QTimer(this))
{
    // One start gives one write. Restarting the timer on each change, as scheduleSave() does,
    // pushes that write back until the changes pause.
    m_saveTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the draft is written no sooner than promised.
    m_saveTimer->setTimerType(Qt::PreciseTimer);
    connect(m_saveTimer, &QTimer::timeout, this, &FeedbackPageController::onSaveTimer);
}

FeedbackPageController::~FeedbackPageController()
{
    // The members still exist while the destructor's body runs, so the form can be copied and the
    // timer stopped. After an earlier leave() this does nothing.
    leave();
}

void FeedbackPageController::open()
{
    if (m_shown) {
        return;
    }
    // Set before load() starts, because load() drops its result when the page is not shown.
    m_shown = true;
    m_tasks.start(u"Loading the feedback draft"_s, load());
}

void FeedbackPageController::leave()
{
    if (!m_shown) {
        return;
    }
    m_shown = false;
    // A running save holds the form as it was when it started; later changes start the timer.
    const bool pending = m_saveTimer->isActive() || (m_state.unsaved && !m_state.saving);
    // Stopped only after pending has looked at the timer; the other way round a scheduled write
    // would be lost. A failed write counts as pending too, since it leaves unsaved set and saving
    // cleared.
    m_saveTimer->stop();
    if (pending) {
        // The scope from the inputs comes first because m_tasks belongs to this controller and
        // goes with it. The task takes the form by value and so gets its own copy.
        TaskScope &scope = m_inputs.tasks ? *m_inputs.tasks : m_tasks;
        scope.start(u"Keeping the feedback draft"_s, keepDraftOfLeftPage(m_state.form));
    }
}

void FeedbackPageController::back()
{
    if (m_inputs.onBack) {
        m_inputs.onBack();
    }
}

void FeedbackPageController::setText(FeedbackText which, const QString &text)
{
    if (!m_shown || textOf(m_state.form, which) == text) {
        return;
    }
    setTextOf(m_state.form, which, text);
    // While loading, a save would be pointless, as load() replaces the whole form when it ends.
    // After sending, a save would bring back the draft that submit() has cleared. The text is
    // still kept and announced.
    if (m_state.loading || m_state.sent()) {
        Q_EMIT changed();
        return;
    }
    scheduleSave();
}

void FeedbackPageController::chooseType(FeedbackType type)
{
    // Unlike a text, a choice is ignored while the page is loading or submitting, without a
    // signal. Switching the type leaves the texts of both types untouched.
    if (!m_shown || m_state.loading || m_state.submitting || m_state.form.type == type) {
        return;
    }
    m_state.form.type = type;
    scheduleSave();
}

void FeedbackPageController::chooseArea(const QString &area)
{
    // The last test keeps out an area that is not offered, which formFromDraft would replace at
    // the next load anyway.
    if (!m_shown || m_state.loading || m_state.submitting || m_state.form.area == area
        || !areas().contains(area)) {
        return;
    }
    m_state.form.area = area;
    scheduleSave();
}

void FeedbackPageController::chooseSeverity(const QString &severity)
{
    if (!m_shown || m_state.loading || m_state.submitting || m_state.form.bugSeverity == severity
        || !severities().contains(severity)) {
        return;
    }
    m_state.form.bugSeverity = severity;
    scheduleSave();
}

void FeedbackPageController::choosePriority(const QString &priority)
{
    if (!m_shown || m_state.loading || m_state.submitting
        || m_state.form.featurePriority == priority || !priorities().contains(priority)) {
        return;
    }
    m_state.form.featurePriority = priority;
    scheduleSave();
}

QCoro::Task<> FeedbackPageController::load()
{
    // The coroutine may resume after the controller has been destroyed, and reading m_shown would
    // then touch freed memory. That is why self is tested first in each check after a wait.
    const QPointer<FeedbackPageController> self(this);
    const std::shared_ptr<FeedbackDraftService> drafts = m_drafts;
    FeedbackDraft draft;
    try {
        draft = co_await drafts->loadDraft();
    } catch (const std::exception &error) {
        // The draft service reads forgivingly; anything it still lets through starts afresh.
        qCWarning(lcFeedback).noquote() << "Failed to load feedback draft:" << errorText(error);
        draft = FeedbackDraft();
    }
    if (!self || !m_shown) {
        co_return;
    }
    m_state.form = formFromDraft(std::move(draft), m_inputs.contactEmail);
    // The form now counts as saved. Corrections made by formFromDraft are not written back by
    // themselves; they reach the file with the next save.
    m_state.loading = false;
    m_state.saving = false;
    m_state.unsaved = false;
    Q_EMIT changed();
}

void FeedbackPageController::scheduleSave()
{
    if (!m_shown) {
        return;
    }
    m_saveTimer->stop();
    m_state.unsaved = true;
    // Set for the wait as well as for the write, so this flag cannot tell a scheduled save from a
    // running one. leave() asks the timer for that.
    m_state.saving = true;
    m_state.validationError.clear();
    m_state.warning.clear();
    // With the usual 450 ms, changes at 0, 200 and 400 ms lead to a single write at about 850 ms.
    m_saveTimer->start(m_saveDelay);
    Q_EMIT changed();
}

bool FeedbackPageController::isSavePending() const
{
    return m_saveTimer->isActive();
}

void FeedbackPageController::onSaveTimer()
{
    // A timer slot cannot await, so the scope holds the running task.
    m_tasks.start(u"Saving the feedback draft"_s, saveDraft());
}

QCoro::Task<> FeedbackPageController::saveDraft()
{
    if (!m_shown) {
        co_return;
    }
    const QPointer<FeedbackPageController> self(this);
    const std::shared_ptr<FeedbackDraftService> drafts = m_drafts;
    // Kept until after the wait's check, so that a failure is reported only while the page is
    // still there to show it.
    std::optional<QString> failure;
    try {
        co_await drafts->saveDraft(m_state.form);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self || !m_shown) {
        co_return;
    }
    // A change made while the write ran has scheduled the next one, which still has to come.
    if (!m_saveTimer->isActive()) {
        m_state.saving = false;
        // After a failure unsaved stays set, so the status says so and leave() tries the write
        // once more.
        if (!failure) {
            m_state.unsaved = false;
        }
    }
    if (failure) {
        m_state.warning = u"Could not save this draft locally."_s;
        Q_EMIT changed();
        reportError(u"Could not save feedback draft: "_s + *failure);
        co_return;
    }
    Q_EMIT changed();
}

bool FeedbackPageController::canSubmit() const
{
    // A sent report blocks the next one until sendAnother() resets the reference.
    return m_shown && !m_state.loading && !m_state.submitting && !m_state.sent();
}

QCoro::Task<> FeedbackPageController::submit()
{
    if (!canSubmit()) {
        co_return;
    }
    // An incomplete form ends here with the banner alone. The save timer is left running, so the
    // text typed so far is still stored.
    const QString invalid = validationErrorOf(m_state.form);
    if (!invalid.isEmpty()) {
        m_state.validationError = invalid;
        m_state.warning.clear();
        Q_EMIT changed();
        co_return;
    }
    const QPointer<FeedbackPageController> self(this);
    // The write below stores this form; a pending one would only repeat it.
    m_saveTimer->stop();
    // saveDraft() deals with its own failure and returns normally, so a draft that cannot be
    // written does not stop the report. The warning it may have set is cleared below.
    co_await saveDraft();
    if (!self || !m_shown) {
        co_return;
    }
    m_state.submitting = true;
    m_state.validationError.clear();
    m_state.warning.clear();
    Q_EMIT changed();

    const std::shared_ptr<FeedbackService> service = m_inputs.feedbackService;
    const std::shared_ptr<FeedbackDraftService> drafts = m_drafts;
    // A separate copy, so typing while the report is on its way does not alter what is sent.
    const FeedbackSubmission submission = submissionOf(m_state.form);
    std::optional<FeedbackSubmitResult> result;
    QString failure;
    try {
        if (!service) {
            throw StateError(u"No feedback service."_s);
        }
        result = co_await service->submit(submission);
    } catch (const FeedbackSubmissionException &error) {
        // This message reaches the user as it stands. Other failures are logged in detail and show
        // a general sentence instead.
        failure = error.message();
    } catch (const std::exception &error) {
        qCWarning(lcFeedback).noquote() << "Failed to send feedback:" << errorText(error);
        failure = u"Could not send feedback. Your report is still here."_s;
    }
    if (!self || !m_shown) {
        co_return;
    }
    // Without a result one of the handlers has run, so failure holds its text. The form and the
    // stored draft are kept, and clearing submitting lets the user retry.
    if (!result) {
        m_state.submitting = false;
        m_state.warning = failure;
        Q_EMIT changed();
        reportError(failure);
        co_return;
    }

    // The report has gone: a draft that cannot be deleted is no reason to say it has not.
    try {
        co_await drafts->clearDraft();
    } catch (const std::exception &error) {
        qCWarning(lcFeedback).noquote()
            << "Failed to clear the sent feedback draft:" << errorText(error);
    }
    if (!self || !m_shown) {
        co_return;
    }
    // Having a value is what marks the report as sent, so a missing reference is stored as an
    // empty text and not as none.
    m_state.sentReference = result->referenceId.value_or(QString());
    m_state.submitting = false;
    m_state.unsaved = false;
    m_state.saving = false;
    Q_EMIT changed();
    reportStatus(u"Feedback sent."_s);
}

void FeedbackPageController::sendAnother()
{
    if (!m_shown || !m_state.sent()) {
        return;
    }
    // The address comes from the inputs again, so one edited for the sent report is not carried
    // over.
    m_state.form = blankForm(m_inputs.contactEmail);
    // While the reference is set, setText() schedules no save and canSubmit() refuses, so it has
    // to go before the new form can be used.
    m_state.sentReference.reset();
    m_state.validationError.clear();
    m_state.warning.clear();
    scheduleSave();
}

QCoro::Task<> FeedbackPageController::discard()
{
    if (!m_shown || m_state.loading || m_state.submitting || m_state.sent()) {
        co_return;
    }
    const QPointer<FeedbackPageController> self(this);
    ConfirmationRequest request;
    request.title = u"Discard feedback draft?"_s;
    request.text = u"This clears the unsent feedback on this account."_s;
    request.cancelLabel = u"Keep editing"_s;
    request.confirmLabel = u"Discard draft"_s;
    request.destructive = true;
    const bool confirmed = co_await m_prompt.confirm(request);
    // The page kept running while the question was open, so a submission may have started in the
    // meantime; its draft must then be left alone.
    if (!self || !m_shown || !confirmed || m_state.submitting) {
        co_return;
    }
    const std::shared_ptr<FeedbackDraftService> drafts = m_drafts;
    try {
        co_await drafts->clearDraft();
    } catch (const std::exception &error) {
        // The page stays as it was and shows nothing.
        qCWarning(lcFeedback).noquote() << "Failed to discard feedback draft:" << errorText(error);
        co_return;
    }
    if (!self || !m_shown) {
        co_return;
    }
    // What was pending went with the file; only reset texts are written again.
    m_saveTimer->stop();
    const FeedbackDraft blank = blankForm(m_inputs.contactEmail);
    // Has to run before the whole form is assigned, since afterwards there would be no difference
    // left to find. Only texts count: a form that differed in its type or choices alone schedules
    // no write.
    if (replaceTexts(blank)) {
        scheduleSave();
    }
    // Resets the type and the choices too. The flags that scheduleSave() may just have set are
    // cleared again, so the page reads "Draft saved" at once, while a started timer still runs and
    // later writes the blank form. leave() recognises that write by the timer, not by the flags.
    m_state.form = blank;
    m_state.unsaved = false;
    m_state.saving = false;
    m_state.validationError.clear();
    m_state.warning.clear();
    m_state.sentReference.reset();
    Q_EMIT changed();
    reportStatus(u"Feedback draft discarded."_s);
}

bool FeedbackPageController::replaceTexts(const FeedbackDraft &replacement)
{
    bool changedAny = false;
    // Goes on after the first difference, because each differing text has to be replaced, not just
    // detected.
    for (const FeedbackText which : kTexts) {
        const QString text = textOf(replacement, which);
        if (textOf(m_state.form, which) != text) {
            setTextOf(m_state.form, which, text);
            changedAny = true;
        }
    }
    return changedAny;
}

void FeedbackPageController::reportError(const QString &message) const
{
    if (m_inputs.onError) {
        m_inputs.onError(message);
    }
}

void FeedbackPageController::reportStatus(const QString &message) const
{
    if (m_inputs.onStatus) {
        m_inputs.onStatus(message);
    }
}

} // namespace tovrin
