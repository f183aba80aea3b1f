#pragma once

#include <QString>

namespace tovrin {

// The naming rule shared by data tables, scalars and knowledge-base sections: the trimmed name
// must be non-empty and made only of ASCII letters, digits, "_" and "-".
class DataNameRule final
{
public:
    // The trimmed name. Throws Exception "<label> must not be empty." or
    // "<label> "<name>" is invalid — use only letters, numbers, "_", and "-".".
    static QString checked(const QString &name, const QString &label);
    // Whether the name, taken as it is, follows the rule.
    static bool isValid(const QString &name);
};

} // namespace tovrin
