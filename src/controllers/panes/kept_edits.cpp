/*
 * Holds texts and flags under a separate filled mark, so kept blank texts differ from no entry;
 * each keep replaces both lists.
 */
#include "controllers/panes/kept_edits.h"

namespace tovrin {

void KeptEdits::keep(QStringList texts, QList<bool> flags)
{
    m_filled = true;
    m_texts = std::move(texts);
    m_flags = std::move(flags);
}

void KeptEdits::clear()
{
    m_filled = false;
    m_texts.clear();
    m_flags.clear();
}

void KeptEdits::mirror(const QString &text, const QString &baseText)
{
    if (text == baseText) {
        clear();
    } else {
        keep({text});
    }
}

} // namespace tovrin
