#pragma once
// Firmware images for tests: the simulated device's own image format.
#include <testkit/vehicle_interface/firmware_image.hpp>

namespace updater_test {

using testkit::vehicle_interface::firmware_image;

}  // namespace updater_test
