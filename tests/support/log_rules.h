#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tovrin::test {

// Sets logging filter rules while it lives ("tovrin.llm.debug=true" switches the model
// exchanges' debug lines on), and clears them afterwards.
class LogRules final
{
public:
    explicit LogRules(const QString &rules) { QLoggingCategory::setFilterRules(rules); }
    ~LogRules() { QLoggingCategory::setFilterRules(QString()); }
    Q_DISABLE_COPY_MOVE(LogRules)
};

} // namespace tovrin::test
