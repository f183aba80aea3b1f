#pragma once

#include <QString>

namespace tovrin {

// One built-in feature flag. Only the key and the default take part in any decision; the label,
// the description and the further value are carried for the screens and read by nothing yet.
struct FeatureFlagDefinition
{
    QString key;
    QString label;
    QString description;
    bool defaultValue = false;
    bool furtherValue = false;
};

} // namespace tovrin
