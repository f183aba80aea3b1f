#pragma once

#include "controllers/panes/execution_transcript_model.h"
#include "controllers/row_heights.h"

#include <QListView>
#include <QPointer>
#include <QTimer>

namespace tovrin::ui {

// The execution detail as one scrolling list: the session's summary widgets as the first entry,
// then one painted card per transcript message. Only the cards in sight are laid out and painted,
// and their heights are kept per width, so a session of thousands of messages opens at once and
// stays where the user looks while heights settle. Cards are selected as rows (click, Shift or
// Ctrl+click, arrow keys, Ctrl+A); Ctrl+C and the context menu's "Copy" copy them.
class ExecutionTranscriptView final : public QListView
{
    Q_OBJECT

public:
    explicit ExecutionTranscriptView(ExecutionTranscriptModel &model, QWidget *parent = nullptr);
    ~ExecutionTranscriptView() override;

    // Shows what the model took last (update): summary becomes the first entry (the view owns
    // it; the one before is deleted). The same session stays where it was scrolled to; another
    // one shows from its top.
    void showSession(QWidget *summary, const ExecutionTranscriptModel::Update &update);
    QWidget *summary() const { return m_summary; }
    const RowHeights &heights() const { return m_heights; }

    // The selected cards as copying gives them (ExecutionTranscriptModel::copyText).
    QString selectedText() const;
    // Puts the selected text on the clipboard; nothing when no card is selected.
    void copySelection();

protected:
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A row and where its top was in the viewport.
    struct Anchor
    {
        int row = -1;
        int offset = 0;
    };

    Anchor anchor() const;
    // Lays the rows out at their heights with anchor's row where it was; then measures the rows
    // that came into sight and does it again until they are all measured.
    void settle(Anchor anchor);
    void settle() { settle(anchor()); }
    // Measures the rows in or near sight; true when a height changed.
    bool measureInSight();
    int rowHeight(int row) const;
    QString contentOf(qsizetype message) const;

    ExecutionTranscriptModel &m_model;
    RowHeights m_heights;
    QPointer<QWidget> m_summary;
    int m_summaryHeight = 0;
    Anchor m_beforeReset;
    // Relayouts that wait for the event loop: a new width, a summary that changed its size.
    QTimer m_pendingSettle;
    bool m_settling = false;
    // The font the heights were measured with.
    QString m_fontKey;
};

} // namespace tovrin::ui
