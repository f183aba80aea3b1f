/*
 * Supplies the module's real clock and ids; the default constructor seeds from the system
 * generator, while a given seed makes the random sequence repeatable.
 */
#include "services/iim/engine/iim_runtime_dependencies.h"

#include "models/ids.h"

namespace tovrin::iim {

Timestamp SystemIimClock::now() const
{
    return Timestamp::nowUtc();
}

ProductionIimIdGenerator::ProductionIimIdGenerator()
    : m_random(QRandomGenerator::system()->generate())
{
}

ProductionIimIdGenerator::ProductionIimIdGenerator(quint32 seed)
    : m_random(seed)
{
}

QString ProductionIimIdGenerator::nextId(const QString &prefix)
{
    return Ids::iimId(prefix, m_random);
}

} // namespace tovrin::iim
