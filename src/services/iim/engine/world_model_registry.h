#pragma once

#include "services/iim/models/iim_models.h"

#include <QString>

#include <map>

namespace tovrin::iim {

// The world models an instance can be interpreted under; "generic" is the only one and the
// fallback for every unknown id.
class WorldModelRegistry final
{
public:
    WorldModelRegistry();

    // The registered model, or "generic" for an unknown id.
    const IimWorldModel &byId(const QString &id) const;
    // byId of the trimmed id, a blank id giving "generic".
    const IimWorldModel &resolve(const QString &id) const;

private:
    std::map<QString, IimWorldModel> m_models;
};

} // namespace tovrin::iim
