#pragma once

#include "models/json_support.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace tovrin {

// Finds the values of a delegation's expected outputs in the worker's final reply: first the
// last "Resolved outputs:" block, then, for the names still missing, the flat JSON objects of the
// reply from the last to the first. Names match exactly; values of the block win. Never throws.
class ResolvedOutputsParser final
{
public:
    ResolvedOutputsParser() = delete;

    // The values found, in the order of the (trimmed, unique) expected names.
    static TextMap parse(const QString &finalOutput, const QStringList &expectedNames);

private:
    // The values the last header's block gives for the names.
    static QHash<QString, QString> parseBlock(const QString &finalOutput, const QStringList &names);
    // The values of the last candidate object that yields at least one of the names.
    static QHash<QString, QString> parseJson(const QString &text, const QStringList &names);
};

} // namespace tovrin
