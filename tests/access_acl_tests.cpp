// SPDX-License-Identifier: Apache-2.0
// A file's access ACL as the kernel gives it (system.posix_acl_access): the
// entries that let someone beyond the owner write, and anything that is no
// ACL of the kernel's taken for one that lets anyone write.
#include <cstdint>
#include <string>
#include <vector>

#include "access_acl.h"
#include "check.h"

namespace {

struct Entry {
    std::uint16_t tag;
    std::uint16_t permission;
    std::uint32_t id;
};

// The attribute's bytes: the version, then each entry, little-endian.
std::vector<unsigned char> attribute(std::uint32_t version, std::initializer_list<Entry> entries)
{
    std::vector<unsigned char> bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(version, 4);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permission, 2);
        put(entry.id, 4);
    }
    return bytes;
}

std::string writers_text(const GroupWriters& writers)
{
    std::string text;
    for (std::size_t i = 0; i < writers.count; ++i) {
        const AclEntry& entry = writers.writers[i];
        const char* who = entry.writer == AclWriter::named_user     ? "user "
                          : entry.writer == AclWriter::named_group  ? "group "
                          : entry.writer == AclWriter::owning_group ? "owning group"
                                                                    : "unknown";
        text += (text.empty() ? "" : ", ") + std::string(who);
        if (entry.writer == AclWriter::named_user || entry.writer == AclWriter::named_group)
            text += std::to_string(entry.id);
    }
    return text;
}

}  // namespace

int main()
{
    // The kernel's tags: user_obj 1, user 2, group_obj 4, group 8, mask 0x10, other 0x20; rwx 4, 2, 1.
    const Entry owner_rw{0x01, 6, 0xffffffff}, group_r{0x04, 4, 0xffffffff}, mask_rw{0x10, 6, 0xffffffff},
        other_r{0x20, 4, 0xffffffff};
    std::vector<unsigned char> cut_short = attribute(2, {owner_rw, group_r, other_r});
    cut_short.pop_back();
    // 65 named users who may write: the entries after the version alone.
    std::vector<unsigned char> many = attribute(2, {owner_rw, group_r, mask_rw, other_r});
    for (std::uint32_t id = 1000; id < 1065; ++id) {
        const std::vector<unsigned char> one = attribute(2, {{0x02, 6, id}});
        many.insert(many.end(), one.begin() + 4, one.end());
    }
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* writers;
    } cases[] = {
        {"nothing", {}, "unknown"},
        // A valid ACL holds the mode's three entries at least: the owner's, the owning group's and others'.
        {"the version alone", attribute(2, {}), "unknown"},
        {"no owner's entry", attribute(2, {group_r, other_r}), "unknown"},
        {"no owning group's entry", attribute(2, {owner_rw, {0x02, 6, 65534}, mask_rw, other_r}), "unknown"},
        {"no others' entry", attribute(2, {owner_rw, group_r}), "unknown"},
        {"another version", attribute(1, {owner_rw, group_r, other_r}), "unknown"},
        {"an entry cut short", cut_short, "unknown"},
        {"the mode's entries alone, none writing but the owner", attribute(2, {owner_rw, group_r, other_r}), ""},
        {"u:nobody:rw-, its mask rw-", attribute(2, {owner_rw, {0x02, 6, 65534}, group_r, mask_rw, other_r}),
         "user 65534"},
        {"u:nobody:r--", attribute(2, {owner_rw, {0x02, 4, 65534}, group_r, mask_rw, other_r}), ""},
        {"g::rw-", attribute(2, {owner_rw, {0x04, 6, 0xffffffff}, mask_rw, other_r}), "owning group"},
        {"g:lab:rwx and u:root:rw-",
         attribute(2, {owner_rw, {0x02, 6, 0}, group_r, {0x08, 7, 4242}, mask_rw, {0x20, 6, 0xffffffff}}),
         "user 0, group 4242"},
        {"65 users who may write, more than are kept", many, "unknown"},
    };
    for (const auto& c : cases) {
        const std::string got = writers_text(parse_access_acl(c.bytes.data(), c.bytes.size()));
        check::record(got == c.writers, std::string(c.what) + ": expected " + c.writers + ", got " + got);
    }
    return check::summary();
}
