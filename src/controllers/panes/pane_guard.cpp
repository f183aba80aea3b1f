/*
 * Compares a key stored at construction with one asked for afresh on each check, behind a weak
 * pointer; without a key callback, existence alone decides.
 */
#include "controllers/panes/pane_guard.h"

namespace tovrin {

PaneGuard::PaneGuard(QObject *pane, QString key, std::function<QString()> currentKey)
    : m_pane(pane)
    , m_key(std::move(key))
    , m_currentKey(std::move(currentKey))
{
}

PaneGuard::PaneGuard(QObject *pane)
    : m_pane(pane)
{
}

bool PaneGuard::holds() const
{
    if (m_pane.isNull()) {
        return false;
    }
    return !m_currentKey || m_currentKey() == m_key;
}

} // namespace tovrin
