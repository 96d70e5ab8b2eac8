#pragma once

// The devices that `serve` hosts, learnt as the audio server learns them: the plug-in's device
// list, then each device's name, nominal rate, streams by scope and stream formats.

#include "driver_client.hpp"
#include "served_device.hpp"

#include <expected>
#include <string>
#include <vector>

namespace AudioHost {

// Every device of the driver; an error when one has a stream that a host cannot carry
// (anything but 32-bit float, interleaved, at the device's rate, up to kMaxServedChannels).
std::expected<std::vector<ServedDevice>, std::string> servedDevices(const DriverClient& client);

} // namespace AudioHost
