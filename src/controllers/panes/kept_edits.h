#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// One entry of the home screen's kept unsaved edits: what an editor pane held, unsaved, for one
// agent and tab, so that the edits survive the pane going away and coming back. The pane fills it
// while its entries differ from what it loaded or saved and clears it otherwise.
class KeptEdits final
{
public:
    bool isFilled() const { return m_filled; }
    // The kept texts and flags in the order the pane keeps them.
    const QStringList &texts() const { return m_texts; }
    const QList<bool> &flags() const { return m_flags; }

    void keep(QStringList texts, QList<bool> flags = {});
    void clear();
    // For a pane of one text: keeps it while it differs from the text as last loaded or saved,
    // else clears the entry.
    void mirror(const QString &text, const QString &baseText);

private:
    bool m_filled = false;
    QStringList m_texts;
    QList<bool> m_flags;
};

} // namespace tovrin
