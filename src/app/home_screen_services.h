#pragma once

#include "ui/home/chat_page.h"

namespace tovrin {

class AppServices;

// What the home screen and its first-run page take from the service bundle: the first-run page
// re-resolves the paths with AppPaths::initialize and sends from the bundle's tasks.
ui::HomeScreenServices homeScreenServicesOf(AppServices &services);
ChatPageServices chatPageServicesOf(AppServices &services);

} // namespace tovrin
