/*
 * Each write goes through setValue, which stores the new state before emitting, so listeners
 * reading value() see the new one.
 */
#include "controllers/codegen/codegen_activity_notifier.h"

namespace tovrin {

CodegenActivityNotifier::CodegenActivityNotifier(QObject *parent)
    : QObject(parent)
{
}

void CodegenActivityNotifier::setValue(CodegenActivityState state)
{
    m_value = std::move(state);
    Q_EMIT changed();
}

void CodegenActivityNotifier::update(const CodegenActivityState::Changes &changes)
{
    setValue(m_value.copyWith(changes));
}

} // namespace tovrin
