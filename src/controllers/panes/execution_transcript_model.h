#pragma once

#include "models/execution_session.h"

#include <QAbstractListModel>
#include <QModelIndexList>

#include <optional>
#include <vector>

namespace tovrin {

// The detail of one execution session as one list: first the summary entry (title, facts, last
// error, tool snapshots and the transcript's heading, which the view shows as widgets), then one
// entry per visible transcript message, in order, with the texts of its card. Message entries
// can be selected; the summary cannot.
class ExecutionTranscriptModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        roleLabelRole = Qt::UserRole + 1,
        roleToneRole, // an ExecutionHistoryController::Tone as int
        summaryRole,  // true for the summary entry
    };

    // One message card: Qt::DisplayRole is its content.
    struct Message
    {
        QString roleLabel;
        QString content;
        int roleTone = 0;

        bool operator==(const Message &) const = default;
    };

    // What a setSession changed.
    struct Update
    {
        // The same session as before (by id).
        bool sameSession = false;
        // The entries were replaced (a model reset); false when every text stayed the same.
        bool reset = false;
        // How many leading messages are the same as before.
        qsizetype keptMessages = 0;
    };

    explicit ExecutionTranscriptModel(QObject *parent = nullptr);

    // The messages of session as the transcript shows them.
    static std::vector<Message> messagesOf(const ExecutionSession &session);

    // Shows session, or nothing (no entries) when null, with its messages as messagesOf makes
    // them (given when made already). Resets the model unless the session and every message are
    // the same as shown.
    Update setSession(const ExecutionSession *session,
                      std::optional<std::vector<Message>> messages = std::nullopt);
    const QString &sessionId() const { return m_sessionId; }
    const std::vector<Message> &messages() const { return m_messages; }
    // The model row of message index, and back (-1 for the summary or no row).
    static int rowOfMessage(qsizetype index) { return int(index) + 1; }
    static qsizetype messageOfRow(int row) { return qsizetype(row) - 1; }

    // What copying entries puts on the clipboard: one message gives its content; several give,
    // in list order, each role label on a line above its content, a blank line between them.
    // The summary is left out; nothing copyable gives an empty text.
    QString copyText(const QModelIndexList &indexes) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    bool m_hasSession = false;
    QString m_sessionId;
    std::vector<Message> m_messages;
};

} // namespace tovrin
