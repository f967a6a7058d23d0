// SPDX-License-Identifier: Apache-2.0
#ifndef SENSOR_TILT_LIBUSB_LITTLE_ENDIAN_H
#define SENSOR_TILT_LIBUSB_LITTLE_ENDIAN_H

#include <cstdint>

// The sensor's commands, replies and firmware header are little-endian
// u32s, whatever the machine's own byte order.
inline void put_le32(unsigned char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t get_le32(const unsigned char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

#endif
