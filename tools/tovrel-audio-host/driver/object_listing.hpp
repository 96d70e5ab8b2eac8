#pragma once

// `tovrel-audio-host list`: the driver's object tree, walked from the plug-in object through
// the owned objects, with every property each object publishes as the audio server reads it.

#include "driver_client.hpp"

#include <ostream>

namespace AudioHost {

void listObjects(const DriverClient& client, std::ostream& out);

} // namespace AudioHost
