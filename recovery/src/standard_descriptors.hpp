#pragma once

namespace Recovery {

// Puts the null device on any of descriptors 0, 1 and 2 that the process was started without,
// so that no file opened later takes their place: the ready line and the recovery messages then
// never land in a file of ours, and a closed input reads as end of file. Writes nothing.
void reserveStandardDescriptors();

} // namespace Recovery
