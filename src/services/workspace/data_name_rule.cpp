/*
 * Tests names one UTF-16 code unit at a time. The checked method trims first and hands back the
 * trimmed text, while isValid takes the text as given, so " a" passes the first and fails the
 * second.
 */
#include "services/workspace/data_name_rule.h"

#include "models/exceptions.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QString DataNameRule::checked(const QString &name, const QString &label)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw Exception(label + u" must not be empty."_s);
    }
    if (!isValid(trimmed)) {
        throw Exception(label + u" \""_s + trimmed
                        + u"\" is invalid — use only letters, numbers, \"_\", and \"-\"."_s);
    }
    return trimmed;
}

bool DataNameRule::isValid(const QString &name)
{
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        // Explicit ASCII ranges keep out accented letters and other scripts' digits, which
        // QChar::isLetterOrNumber would accept.
        const char16_t unit = c.unicode();
        const bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
                             || (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace tovrin
