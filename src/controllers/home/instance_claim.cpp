/*
 * Keeps the lent claim as one process-wide plain pointer, which neither owns nor deletes the
 * claim.
 */
#include "controllers/home/instance_claim.h"

namespace tovrin {

namespace {

LentInstanceClaim *g_current = nullptr;

} // namespace

LentInstanceClaim *LentInstanceClaim::current()
{
    return g_current;
}

void LentInstanceClaim::setCurrent(LentInstanceClaim *claim)
{
    g_current = claim;
}

} // namespace tovrin
