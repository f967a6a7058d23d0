// SPDX-License-Identifier: Apache-2.0
// The audio firmware image: which headers are taken, and which files are
// trusted enough to be read at all.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "firmware_search.h"

namespace {

// Stores the lowest byte first whatever the host's own byte order: 0xca77f00d becomes 0d f0 77 ca.
// The four bytes from at must already exist, since the vector is not grown.
void put_le32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// Builds a file whose first 24 bytes are six little-endian fields and whose remainder is filler.
// The declared size is independent of file_size, so a case can make the two disagree. A file_size
// below 24 leaves no room for the fields, and the file is filler alone.
std::vector<unsigned char> image_file(std::size_t file_size, std::uint32_t magic, std::uint32_t load,
                                      std::uint32_t size, std::uint32_t boot)
{
    std::vector<unsigned char> bytes(file_size, 0x5a);
    if (file_size >= 24) {
        put_le32(bytes, 0, magic);
        put_le32(bytes, 4, 1);
        put_le32(bytes, 8, 0);
        put_le32(bytes, 12, load);
        put_le32(bytes, 16, size);
        put_le32(bytes, 20, boot);
    }
    return bytes;
}

constexpr std::uint32_t magic = 0xca77f00d;
constexpr std::uint32_t load = 0x00080000;

void check_headers()
{
    const struct {
        const char* what;
        std::vector<unsigned char> file;
        bool taken;
        std::size_t image_size;
    } cases[] = {
        {"the Xbox 360 image's addresses", image_file(512544, magic, load, 512544, 0x00080030), true, 512544},
        {"a declared size below the file's sends the declared bytes", image_file(4096, magic, load, 1000, load),
         true, 1000},
        {"the boot address at the image's last byte", image_file(100, magic, load, 100, load + 99), true, 100},
        {"a wrong magic", image_file(100, 0xca77f00e, load, 100, load), false, 0},
        {"a declared size of 0", image_file(100, magic, load, 0, load), false, 0},
        {"a declared size smaller than the header", image_file(100, magic, load, 23, load), false, 0},
        {"a declared size beyond the file", image_file(100, magic, load, 101, load), false, 0},
        {"a boot address before the image", image_file(100, magic, load, 100, load - 1), false, 0},
        {"a boot address just past the image", image_file(100, magic, load, 100, load + 100), false, 0},
        {"an image past the end of the address space", image_file(100, magic, 0xffffffc0, 100, 0xffffffc0), false, 0},
        {"a file shorter than the header", image_file(23, magic, load, 23, load), false, 0},
        {"an empty file", {}, false, 0},
    };
    for (const auto& c : cases) {
        FirmwareImage image;
        ImageHeader header;
        char why[256];
        const bool taken = image_header_fault(c.file.data(), c.file.size(), header, why, sizeof why) == nullptr &&
                           image.assign(c.file.data(), header);
        check::record(taken == c.taken, std::string(c.what) + (c.taken ? ": taken" : ": refused"));
        if (taken && c.taken)
            check::record(image.size() == c.image_size && std::equal(image.data(), image.data() + image.size(),
                                                                     c.file.begin()),
                          std::string(c.what) + ": the image is the file's first bytes");
    }
}

// The tests' own setup: a step that fails stops the test, saying which.
void setup(bool done, const std::string& what)
{
    // The message relies on errno, so the condition passed in should come straight from the call
    // that set it.
    if (!done) {
        std::printf("FAIL setting up: %s: %s\n", what.c_str(), std::strerror(errno));
        std::exit(1);
    }
}

std::string folder_in(const std::string& root, const char* name, mode_t mode)
{
    const std::string path = root + "/" + name;
    setup(mkdir(path.c_str(), mode) == 0, "mkdir " + path);
    setup(chmod(path.c_str(), mode) == 0, "chmod " + path);  // whatever the umask
    return path;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes, mode_t mode)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    setup(file != nullptr, "fopen " + path);
    // The result is held back so that the file is closed even after a short write. The close
    // counts as well, since buffered bytes may not reach the file until then.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    setup(std::fclose(file) == 0 && written, "write " + path);
    // fopen creates the file with a mode the umask has cut down, so the exact mode under test is
    // set afterwards.
    setup(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

// Only root can give a file to a group it is not in: without root, the
// file stays the user's, in the user's group, which may be a private one.
bool given_to(const std::string& path, uid_t owner, gid_t group)
{
    if (geteuid() != 0)
        return false;
    setup(chown(path.c_str(), owner, group) == 0, "chown " + path);
    return true;
}

bool read(const std::string& folder, uid_t user)
{
    FirmwareImage image;
    return read_trusted_firmware(folder.c_str(), user, image) == FirmwareRead::trusted;
}

// Whether reading the folder opened its audios.bin at all: an open shows as
// IN_OPEN to a watch on it.
bool opens_named_file(const std::string& folder, uid_t user)
{
    // Without IN_NONBLOCK, the ::read below would wait forever when nothing was opened. With it,
    // an empty queue gives -1, which counts as not opened.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    setup(watcher >= 0, "inotify_init1");
    // The watch has to be in place before the folder is read, because opens made earlier are not
    // reported.
    setup(inotify_add_watch(watcher, (folder + "/audios.bin").c_str(), IN_OPEN) >= 0,
          "inotify_add_watch " + folder + "/audios.bin");
    read(folder, user);
    // The kernel writes inotify_event records here, so the buffer carries their alignment. The
    // records are not examined: the watch asks for opens, and having received anything is the
    // answer.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watcher, events, sizeof events);
    close(watcher);
    return got > 0;
}

void check_files()
{
    char root_template[] = "/tmp/firmware-image-tests-XXXXXX";
    const char* made = mkdtemp(root_template);
    setup(made != nullptr, "mkdtemp");
    const std::string root = made;
    setup(chmod(root.c_str(), 0755) == 0, "chmod " + root);
    const uid_t user = geteuid();
    const std::vector<unsigned char> good = image_file(0xa000, magic, load, 0xa000, load + 0x40);
    std::vector<unsigned char> oversized = image_file(1024 * 1024 + 1, magic, load, 0xa000, load);

    const std::string plain = folder_in(root, "plain", 0755);
    write_file(plain + "/audios.bin", good, 0644);
    // A group that is no one's private group (a private group is the
    // process tests' to show, with users and groups of their own).
    const gid_t shared_group = 65534;
    const std::string group_writable_file = folder_in(root, "group-writable-file", 0755);
    write_file(group_writable_file + "/audios.bin", good, 0664);
    const std::string other_writable_file = folder_in(root, "other-writable-file", 0755);
    write_file(other_writable_file + "/audios.bin", good, 0646);
    const std::string group_writable_folder = folder_in(root, "group-writable-folder", 0775);
    write_file(group_writable_folder + "/audios.bin", good, 0644);
    // The folders above the image count too.
    const std::string open_parent = folder_in(root, "open-parent", 0777);
    const std::string below_open = folder_in(open_parent, "firmware", 0755);
    write_file(below_open + "/audios.bin", good, 0644);
    const std::string sticky_parent = folder_in(root, "sticky-parent", 01777);
    const std::string below_sticky = folder_in(sticky_parent, "firmware", 0755);
    write_file(below_sticky + "/audios.bin", good, 0644);
    const std::string group_parent = folder_in(root, "group-parent", 0775);
    const std::string below_group = folder_in(group_parent, "firmware", 0755);
    write_file(below_group + "/audios.bin", good, 0644);
    // A link in the path is followed from a folder that only root or the
    // user may change, and its target is walked the same way.
    const std::string links = folder_in(root, "links", 0755);
    setup(symlink(plain.c_str(), (links + "/to-plain").c_str()) == 0, "symlink to-plain");
    setup(symlink("../plain", (links + "/relative").c_str()) == 0, "symlink relative");
    setup(symlink((below_open).c_str(), (links + "/to-below-open").c_str()) == 0, "symlink to-below-open");
    setup(symlink("loop", (links + "/loop").c_str()) == 0, "symlink loop");
    setup(symlink((plain + "/audios.bin").c_str(), (links + "/to-file").c_str()) == 0, "symlink to-file");
    const std::string link_in_open = folder_in(root, "link-in-open", 0777);
    setup(symlink(plain.c_str(), (link_in_open + "/to-plain").c_str()) == 0, "symlink in open folder");
    const std::string shared_folder = folder_in(root, "shared", 01777);
    write_file(shared_folder + "/audios.bin", good, 0644);
    const std::string too_large = folder_in(root, "too-large", 0755);
    write_file(too_large + "/audios.bin", oversized, 0644);
    const std::string at_limit = folder_in(root, "at-limit", 0755);
    oversized.pop_back();
    write_file(at_limit + "/audios.bin", oversized, 0644);
    const std::string fifo = folder_in(root, "fifo", 0755);
    setup(mkfifo((fifo + "/audios.bin").c_str(), 0644) == 0, "mkfifo " + fifo + "/audios.bin");
    const std::string directory = folder_in(root, "directory", 0755);
    folder_in(directory, "audios.bin", 0755);
    const std::string link = folder_in(root, "link", 0755);
    setup(symlink((plain + "/audios.bin").c_str(), (link + "/audios.bin").c_str()) == 0,
          "symlink " + link + "/audios.bin");
    const std::string missing = folder_in(root, "missing", 0755);

    const bool groups_given = given_to(group_writable_file + "/audios.bin", 0, shared_group) &&
                              given_to(group_writable_folder, 0, shared_group) &&
                              given_to(group_parent, 0, shared_group);
    if (!groups_given)
        std::printf("skipped: files and folders of a group that is no one's private group need root to set up\n");
    const struct {
        const char* what;
        std::string folder;
        bool read;
    } all_cases[] = {
        {"a good image in a folder of ours", plain, true},
        {"a file of 1 MiB", at_limit, true},
        {"a file of 1 MiB and a byte", too_large, false},
        {"a file the group may write", group_writable_file, false},
        {"a file others may write", other_writable_file, false},
        {"a folder the group may write", group_writable_folder, false},
        {"a shared folder, as /tmp", shared_folder, false},
        {"a FIFO", fifo, false},
        {"a directory", directory, false},
        {"a symbolic link to a good image", link, false},
        {"no file", missing, false},
        {"no folder", root + "/nowhere", false},
        {"a relative folder", "plain", false},
        {"a folder below one anyone may write", below_open, false},
        {"a folder of root's below a sticky one, as /tmp", below_sticky, true},
        {"a folder below one a group may write", below_group, false},
        {"a path through a link to a trusted folder", links + "/to-plain", true},
        {"a path through a relative link", links + "/relative", true},
        {"a path through a link to a folder below one anyone may write", links + "/to-below-open", false},
        {"a path through a link that loops", links + "/loop", false},
        {"a path through a link to a file", links + "/to-file", false},
        {"a path through a link in a folder anyone may write", link_in_open + "/to-plain", false},
        {"a path with .. in it", plain + "/../plain", true},
        {"a path with .. in it, through a folder anyone may write", below_open + "/../../plain", false},
        {"a path through a file", plain + "/audios.bin", false},
    };
    // A relative folder would be read from here, were it taken.
    setup(chdir(root.c_str()) == 0, "chdir " + root);
    for (const auto& c : all_cases) {
        const bool of_a_group = c.folder == group_writable_file || c.folder == group_writable_folder ||
                                c.folder == below_group;
        if (of_a_group && !groups_given)
            continue;
        check::record(read(c.folder, user) == c.read, std::string(c.what) + (c.read ? ": read" : ": passed over"));
    }
    // Opening a device node may make the device act: what is not a regular
    // file is never opened. A FIFO and a directory stand for it here.
    check::record(!opens_named_file(fifo, user), "a FIFO is passed over unopened");
    check::record(!opens_named_file(directory, user), "a directory is passed over unopened");
    check::record(opens_named_file(plain, user), "a good image is opened (the watch sees opens)");
    // Out of descriptors, a good image is not passed over as though it were
    // bad: the search says the program is short.
    {
        rlimit limit{};
        setup(getrlimit(RLIMIT_NOFILE, &limit) == 0, "getrlimit");
        rlimit lowered = limit;
        lowered.rlim_cur = 64;
        setup(setrlimit(RLIMIT_NOFILE, &lowered) == 0, "setrlimit");
        std::vector<int> filling;
        for (int fd = dup(STDIN_FILENO); fd >= 0; fd = dup(STDIN_FILENO))
            filling.push_back(fd);
        FirmwareImage image;
        const FirmwareRead short_read = read_trusted_firmware(plain.c_str(), user, image);
        for (const int fd : filling)
            close(fd);
        setup(setrlimit(RLIMIT_NOFILE, &limit) == 0, "setrlimit");
        check::record(short_read == FirmwareRead::short_of_resources,
                      "with no descriptor free: the program is short, the image not passed over");
    }
    // Whoever runs the program trusts root's files and its own, and no one
    // else's. Only root can give a file to another user in a folder that is
    // trusted itself (root's, or the user's own).
    if (user == 0) {
        const std::string others = folder_in(root, "others", 0755);
        write_file(others + "/audios.bin", good, 0644);
        setup(chown((others + "/audios.bin").c_str(), 65534, 65534) == 0, "chown " + others + "/audios.bin");
        check::record(!read(others, user), "a file of another user's: passed over");
        setup(chown((others + "/audios.bin").c_str(), 0, 0) == 0, "chown " + others + "/audios.bin");
        check::record(read(others, user), "the same file given back to root: read");
        // Below a sticky folder, only a folder of root's or the user's: in
        // another user's, that user chooses what is read.
        const std::string theirs = folder_in(sticky_parent, "theirs", 0755);
        write_file(theirs + "/audios.bin", good, 0644);
        given_to(theirs, 65534, 65534);
        check::record(!read(theirs, user), "another user's folder below a sticky one: passed over");
    } else {
        std::printf("skipped: a file of another user's in a trusted folder needs root to set up\n");
    }
    const std::string remove = "rm -rf '" + root + "'";
    setup(std::system(remove.c_str()) == 0, remove);
}

}  // namespace

int main()
{
    check_headers();
    check_files();
    return check::summary();
}
