// SPDX-License-Identifier: Apache-2.0
#include "firmware_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagnostics.h"
#include "little_endian.h"

namespace {

// Checks the header at the start of an audio firmware file and copies the image it declares into
// memory the FirmwareImage owns. image_header_fault fills the caller's header only once every
// check has passed. assign takes its copy length from that header without checking it again, so
// the check has to come first.
constexpr std::uint32_t firmware_magic = 0xca77f00d;
constexpr std::size_t header_size = 24;

}  // namespace

const char* image_header_fault(const unsigned char* file, std::size_t file_size, ImageHeader& header, char* why,
                               std::size_t room)
{
    if (file_size < header_size) {
        format_text(why, room, "%zu bytes, shorter than the 24-byte header", file_size);
        // The non-null pointer alone marks the fault: while no texts are wanted, format_text
        // leaves why unwritten.
        return why;
    }
    if (get_le32(file) != firmware_magic) {
        format_text(why, room, "its magic is 0x%08x, not 0x%08x", static_cast<unsigned>(get_le32(file)),
                      static_cast<unsigned>(firmware_magic));
        return why;
    }
    // Held in 64 bits so that load + size cannot wrap: 0xffffff00 + 0x200 gives 0x100000100, which
    // the limit below catches, where 32 bits would give 0x100.
    const std::uint64_t load = get_le32(file + 12);
    const std::uint64_t size = get_le32(file + 16);
    const std::uint64_t boot = get_le32(file + 20);
    if (size < header_size) {
        format_text(why, room, "it declares %llu bytes, fewer than its 24-byte header",
                      static_cast<unsigned long long>(size));
        return why;
    }
    if (size > file_size) {
        format_text(why, room, "it declares %llu bytes, beyond the file's %zu", static_cast<unsigned long long>(size),
                      file_size);
        return why;
    }
    // Pages are written at load + offset as 32-bit addresses: an image past
    // the end of that space would wrap around onto its own start.
    if (load + size > (std::uint64_t{1} << 32)) {
        format_text(why, room, "loaded at 0x%08llx, its %llu bytes pass the end of the address space",
                      static_cast<unsigned long long>(load), static_cast<unsigned long long>(size));
        return why;
    }
    // The end is exclusive: loaded at 0x1000 with 0x100 bytes, 0x10ff passes and 0x1100 does not.
    if (boot < load || boot >= load + size) {
        format_text(why, room, "its boot address 0x%08llx lies outside its image, 0x%08llx to 0x%08llx",
                      static_cast<unsigned long long>(boot), static_cast<unsigned long long>(load),
                      static_cast<unsigned long long>(load + size - 1));
        return why;
    }
    header.size = static_cast<std::size_t>(size);
    header.load_address = static_cast<std::uint32_t>(load);
    header.boot_address = static_cast<std::uint32_t>(boot);
    return nullptr;
}

bool FirmwareImage::assign(const unsigned char* file, const ImageHeader& header)
{
    // Allocated before the old image is freed, so a failure leaves the previous bytes and fields
    // as they were.
    auto* copy = static_cast<unsigned char*>(std::malloc(header.size));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, file, header.size);
    std::free(bytes_);
    bytes_ = copy;
    size_ = header.size;
    load_address_ = header.load_address;
    boot_address_ = header.boot_address;
    return true;
}
