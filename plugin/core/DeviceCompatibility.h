// The results of DeviceCompatible, the host's comparison of two device configurations.
#pragma once

// What DeviceCompatible says of another device's description, compared with the driver's own.
enum : int {
    DEVICE_OTHER_SETTINGS = 0,  // the same type and link with other settings, or nothing to compare
    DEVICE_OTHER_TYPE = 1,      // another device type
    DEVICE_OTHER_LINK = 2,      // the same type on another port or destination
    DEVICE_SAME = 3,            // the same type, link and settings
};
