/*
 * Builds one record for each device in the plug-in's list, or stops at the first problem with a
 * sentence that names it. The name and nominal rate are filled in before streamOf runs, because it
 * quotes both in its errors and compares the stream's rate with the device's. One device that does
 * not fit fails the whole call, so a caller never gets a partial list.
 */
#include "served_devices.hpp"

namespace AudioHost {
namespace {

// Left at its defaults, this means that the device has no stream in that direction, which is a
// valid result and not an error.
struct StreamFound {
    AudioObjectID id = kAudioObjectUnknown;
    UInt32 channels = 0;
};

std::expected<StreamFound, std::string>
streamOf(const DriverClient& client, const ServedDevice& device, AudioObjectPropertyScope scope) {
    const char* direction = scope == kAudioObjectPropertyScopeInput ? "input" : "output";
    const auto streams =
        client.objectList(device.id, globalAddress(kAudioDevicePropertyStreams, scope));
    if (streams.empty()) {
        return StreamFound{};
    }
    if (streams.size() > 1) {
        return std::unexpected("\"" + device.name + "\" has more than one " + direction +
                               " stream");
    }
    const PropertyRead read =
        client.read(streams[0], globalAddress(kAudioStreamPropertyVirtualFormat));
    const auto format = read.as<AudioStreamBasicDescription>();
    // The size is compared because as() zero-fills whatever a short answer lacks. For a device at
    // 48000 Hz, a stereo float stream at 48000 Hz passes and yields 2 channels; the same stream at
    // 44100 Hz is refused.
    const bool carried = read.ok() && read.bytes.size() == sizeof format &&
                         format.mFormatID == kAudioFormatLinearPCM &&
                         (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
                         (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 &&
                         format.mBitsPerChannel == 32 && format.mChannelsPerFrame >= 1 &&
                         format.mChannelsPerFrame <= kMaxServedChannels &&
                         format.mSampleRate == device.nominalRate;
    if (!carried) {
        return std::unexpected("the " + std::string(direction) + " stream of \"" + device.name +
                               "\" is not interleaved 32-bit float of 1 to " +
                               std::to_string(kMaxServedChannels) + " channels at " +
                               std::to_string(static_cast<long long>(device.nominalRate)) + " Hz");
    }
    return StreamFound{streams[0], format.mChannelsPerFrame};
}

} // namespace

std::expected<std::vector<ServedDevice>, std::string> servedDevices(const DriverClient& client) {
    std::vector<ServedDevice> devices;
    for (AudioObjectID id : client.objectList(kAudioObjectPlugInObject,
                                              globalAddress(kAudioPlugInPropertyDeviceList))) {
        ServedDevice device;
        device.id = id;
        device.name = client.string(id, globalAddress(kAudioObjectPropertyName));
        if (device.name.empty()) {
            return std::unexpected("device " + std::to_string(id) + " has no name");
        }
        const PropertyRead rate =
            client.read(id, globalAddress(kAudioDevicePropertyNominalSampleRate));
        device.nominalRate = rate.ok() ? rate.as<Float64>() : 0;
        // Written as a negated comparison so that NaN is refused along with negative rates and the
        // 0 that marks a failed read.
        if (!(device.nominalRate > 0)) {
            return std::unexpected("\"" + device.name + "\" has no nominal sample rate");
        }
        const auto output = streamOf(client, device, kAudioObjectPropertyScopeOutput);
        const auto input = streamOf(client, device, kAudioObjectPropertyScopeInput);
        // Both directions have been queried by now; when both fail, the output's error is the one
        // returned.
        if (!output || !input) {
            return std::unexpected(!output ? output.error() : input.error());
        }
        device.outputStream = output->id;
        device.outputChannels = output->channels;
        device.inputStream = input->id;
        device.inputChannels = input->channels;
        devices.push_back(device);
    }
    // A caller that gets a value can rely on at least one device in it.
    if (devices.empty()) {
        return std::unexpected(std::string("the driver has no devices"));
    }
    return devices;
}

} // namespace AudioHost
