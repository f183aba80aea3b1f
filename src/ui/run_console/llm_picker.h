#pragma once

#include "models/enabled_llm_config.h"

#include <QList>
#include <QString>

#include <optional>

class QComboBox;

namespace tovrin::ui {

// Brings a model drop-down to llms: one entry per model showing its display name on one short
// line (cut with an ellipsis; the whole name as tool tip) and carrying its id. The entries are
// made again only when the models differ from shown, which then remembers them; value, when
// given, is selected.
void syncLlmPicker(QComboBox *picker, const QList<EnabledLlmConfig> &llms,
                   QList<EnabledLlmConfig> &shown, const std::optional<QString> &value);

} // namespace tovrin::ui
