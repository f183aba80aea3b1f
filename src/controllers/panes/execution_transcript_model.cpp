/*
 * Presents one session as a list whose row 0 is a summary and whose later rows are the visible
 * messages. messagesOf filters and formats the messages; setSession compares them with those shown
 * and resets the model only on a difference. The other methods convert between rows and message
 * indexes through the same one-row offset.
 */
#include "controllers/panes/execution_transcript_model.h"

#include "controllers/panes/execution_history_controller.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

ExecutionTranscriptModel::ExecutionTranscriptModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

std::vector<ExecutionTranscriptModel::Message>
ExecutionTranscriptModel::messagesOf(const ExecutionSession &session)
{
    using Controller = ExecutionHistoryController;
    std::vector<Message> messages;
    messages.reserve(session.messages.size());
    for (const Json &message : session.messages) {
        if (Controller::isVisibleTranscriptMessage(message)) {
            messages.push_back({Controller::roleLabel(message), Controller::messageContent(message),
                                static_cast<int>(Controller::roleTone(message))});
        }
    }
    return messages;
}

ExecutionTranscriptModel::Update
ExecutionTranscriptModel::setSession(const ExecutionSession *session,
                                     std::optional<std::vector<Message>> made)
{
    Update update;
    // A null session never counts as the same, so setting null twice resets the model both times.
    update.sameSession = session && m_hasSession && session->id == m_sessionId;
    std::vector<Message> messages;
    // Messages made beforehand are taken unchecked, so they must belong to this session; with a
    // null session they are ignored.
    if (made && session) {
        messages = std::move(*made);
    } else if (session) {
        messages = messagesOf(*session);
    }
    if (update.sameSession) {
        // Counts equal leading messages, comparing role label, content and tone. Shown A, B
        // against new A, C, D gives 1; the two end iterators allow for differing lengths.
        const auto firstDifferent =
            std::mismatch(m_messages.begin(), m_messages.end(), messages.begin(), messages.end());
        update.keptMessages = firstDifferent.first - m_messages.begin();
        // Both sizes must match too: going from A, B to A, B, C keeps 2 messages but still needs a
        // reset.
        if (messages.size() == m_messages.size()
            && update.keptMessages == qsizetype(messages.size())) {
            return update;
        }
    }
    update.reset = true;
    beginResetModel();
    m_hasSession = session != nullptr;
    m_sessionId = session ? session->id : QString();
    m_messages = std::move(messages);
    endResetModel();
    return update;
}

QString ExecutionTranscriptModel::copyText(const QModelIndexList &indexes) const
{
    std::vector<qsizetype> chosen;
    for (const QModelIndex &index : indexes) {
        const qsizetype message = messageOfRow(index.row());
        if (index.model() == this && message >= 0 && message < qsizetype(m_messages.size())) {
            chosen.push_back(message);
        }
    }
    // Copied text follows list order whatever the order of selection. Removing duplicates first
    // means one message given twice still counts as one and yields its bare content.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.size() == 1) {
        return m_messages[std::size_t(chosen.front())].content;
    }
    QStringList parts;
    for (const qsizetype message : chosen) {
        const Message &entry = m_messages[std::size_t(message)];
        parts.push_back(entry.roleLabel + u'\n' + entry.content);
    }
    return parts.join(u"\n\n"_s);
}

int ExecutionTranscriptModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_hasSession) {
        return 0;
    }
    // The row just past the last message equals the row count: 3 messages give 4 rows, and a
    // session without messages still has its summary row.
    return rowOfMessage(qsizetype(m_messages.size()));
}

QVariant ExecutionTranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const qsizetype message = messageOfRow(index.row());
    // Answered before the summary row is turned away below, because this role has a value for
    // every row.
    if (role == summaryRole) {
        return message < 0;
    }
    if (message < 0) {
        return {};
    }
    const Message &entry = m_messages[std::size_t(message)];
    switch (role) {
    case Qt::DisplayRole:
        return entry.content;
    case roleLabelRole:
        return entry.roleLabel;
    case roleToneRole:
        return entry.roleTone;
    default:
        return {};
    }
}

Qt::ItemFlags ExecutionTranscriptModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return messageOfRow(index.row()) < 0 ? Qt::ItemIsEnabled
                                         : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace tovrin
