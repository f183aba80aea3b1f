/*
 * Keeps reset functions in one shared list, each at most once, and resetAll runs them from last to
 * first until the list is empty.
 */
#include "models/singletons.h"

#include <algorithm>
#include <vector>

namespace tovrin {

namespace {

std::vector<Singletons::ResetFunction> &registry()
{
    static std::vector<Singletons::ResetFunction> functions;
    return functions;
}

} // namespace

void Singletons::registerReset(ResetFunction reset)
{
    auto &functions = registry();
    if (std::find(functions.begin(), functions.end(), reset) == functions.end()) {
        functions.push_back(reset);
    }
}

void Singletons::resetAll()
{
    auto &functions = registry();
    while (!functions.empty()) {
        const ResetFunction reset = functions.back();
        // Removed before the call, so a reset that registers a function again leaves it for this
        // same loop to run.
        functions.pop_back();
        reset();
    }
}

} // namespace tovrin
