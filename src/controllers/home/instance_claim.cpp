#include "controllers/home/instance_claim.h"

namespace tovrin {

namespace {

InstanceClaim *g_current = nullptr;

} // namespace

InstanceClaim *InstanceClaim::current()
{
    return g_current;
}

void InstanceClaim::setCurrent(InstanceClaim *claim)
{
    g_current = claim;
}

} // namespace tovrin
