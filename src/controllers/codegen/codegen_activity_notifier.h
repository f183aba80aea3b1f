#pragma once

#include "controllers/codegen/codegen_activity_state.h"

#include <QObject>

namespace tovrin {

// Holds one agent's codegen console state and tells its listeners each time the state is
// replaced (also by an equal one).
class CodegenActivityNotifier final : public QObject
{
    Q_OBJECT

public:
    explicit CodegenActivityNotifier(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(CodegenActivityNotifier)

    const CodegenActivityState &value() const { return m_value; }
    void setValue(CodegenActivityState state);
    // Replaces the state with a copy carrying the changes.
    void update(const CodegenActivityState::Changes &changes);

Q_SIGNALS:
    void changed();

private:
    CodegenActivityState m_value;
};

} // namespace tovrin
