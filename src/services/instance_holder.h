#pragma once

#include <memory>

namespace tovrin {

// The slot holding the one instance of a service that its static accessors install, hand out
// and reset; one slot per service type for the whole program.
template <typename Service> std::unique_ptr<Service> &instanceHolder()
{
    static std::unique_ptr<Service> instance;
    return instance;
}

} // namespace tovrin
