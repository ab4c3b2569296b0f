// The board's device files inside a unit. There is no board driver and no
// CUSE here, so a small FUSE file system serves "kestbios" and "mtd0", bound
// over "/dev/kestbios" and "/dev/mtd0". FUSE hands each ioctl's record (its
// size is encoded in the request number) to this server and the result back.
// Every request is logged as one line; answers come from the answer file.
//   kest-board ANSWERS LOG
// Returns once the devices answer; the server lives until the unit ends.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <mtd/mtd-user.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_answers.h"
#include "kestcore/hardware.h"

// FUSE copies as many bytes as a request number encodes.
static_assert(_IOC_SIZE(KEST_BIOS_HW_COMMAND) == sizeof(KEST_HW_COMMAND), "command record");
static_assert(_IOC_SIZE(KEST_BIOS_POWER_ON_SET) == sizeof(KEST_POWER_ON_SCHEDULE),
              "schedule record");
static_assert(_IOC_SIZE(KEST_BIOS_SUPERIO_READ) == sizeof(KEST_SUPERIO_RECORD), "Super I/O record");
static_assert(_IOC_SIZE(MEMGETINFO) == sizeof(mtd_info_user), "MTD record");

namespace {

const char kMountPoint[] = "/run/kest-board";
// Each pair is the path inside the served file system, then the device name it is bound over. The
// leading slash is part of the path FUSE passes to the handlers.
const char *const kDevices[][2] = {{"/kestbios", KEST_BIOS_DEVICE}, {"/mtd0", "/dev/mtd0"}};

// Set in main before the fork, so the server process inherits it ready for the ioctl handlers.
TidewellBoard::Answers *gAnswers = nullptr;
int gLog = -1;

// Text and newline go out in one write to a descriptor opened with O_APPEND, so a reader of the
// log does not meet a line without its end in normal running.
void logLine(const std::string &line) {
    std::string text = line + "\n";
    (void)!write(gLog, text.data(), text.size());
}

std::string hex(const void *data, size_t len) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < len; i++) {
        // The cast to unsigned char prevents sign extension: a byte of 0xff prints as "ff" and
        // fits the two digits and terminator of the buffer.
        snprintf(byte, sizeof(byte), "%02x", static_cast<const unsigned char *>(data)[i]);
        out += byte;
    }
    return out;
}

// The attribute sits on a separate declaration because GCC does not take it on a definition; it
// has the compiler check the arguments against the format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 4095 characters is cut off, not overrun.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

int hwCommand(void *data) {
    auto *rec = static_cast<KEST_HW_COMMAND *>(data);
    // The length comes from the caller, so it is clamped before it bounds the read of the data.
    // The log still shows the raw figure: a length of -1 is logged as length=-1 with empty data.
    long len = rec->length < 0 ? 0
                               : (rec->length > KEST_HW_COMMAND_DATA_MAX ? KEST_HW_COMMAND_DATA_MAX
                                                                         : rec->length);
    logLine(format("hw_command code=0x%04llx length=%lld data=%s",
                   static_cast<long long>(rec->code), static_cast<long long>(rec->length),
                   hex(rec->data, static_cast<size_t>(len)).c_str()));
    return static_cast<int>(gAnswers->get("hw_command_result"));
}

int powerOn(void *data) {
    auto *rec = static_cast<KEST_POWER_ON_SCHEDULE *>(data);
    std::string entries;
    // Bounded by the array as well as by the caller's count, which is logged unchanged. Entries
    // are joined by commas, for example 07:30/3e,22:05/01 for two of them.
    for (int i = 0; i < rec->count && i < KEST_POWER_ON_ENTRIES_MAX; i++)
        entries += format("%s%02u:%02u/%02x", i ? "," : "", rec->entries[i].hour,
                          rec->entries[i].minute, rec->entries[i].weekdays);
    logLine(format("power_on count=%d enabled=%d entries=%s", rec->count, rec->enabled,
                   entries.c_str()));
    return static_cast<int>(gAnswers->get("power_on_result"));
}

// A read fills the value in the caller's record, which FUSE copies back. A write is only logged
// and does not change what a later read answers.
int superio(unsigned int cmd, void *data) {
    auto *rec = static_cast<KEST_SUPERIO_RECORD *>(data);
    if (cmd == KEST_BIOS_SUPERIO_READ) {
        rec->value = static_cast<unsigned char>(gAnswers->get("superio"));
        logLine(format("superio_read bank=%u reg=0x%02x value=0x%02x", rec->bank, rec->reg,
                       rec->value));
    } else {
        logLine(format("superio_write bank=%u reg=0x%02x value=0x%02x", rec->bank, rec->reg,
                       rec->value));
    }
    return 0;
}

// The record is built in a zeroed local and then copied over the reply buffer, so fields without
// an answer go back as zero. With no answers at all it describes NOR flash of size 0 with a write
// size of 1.
int mtdInfo(void *data) {
    mtd_info_user info{};
    info.type = static_cast<unsigned char>(gAnswers->get("mtd_type", MTD_NORFLASH));
    info.flags = static_cast<uint32_t>(gAnswers->get("mtd_flags", MTD_CAP_NORFLASH));
    info.size = static_cast<uint32_t>(gAnswers->get("mtd_size"));
    info.erasesize = static_cast<uint32_t>(gAnswers->get("mtd_erasesize"));
    info.writesize = static_cast<uint32_t>(gAnswers->get("mtd_writesize", 1));
    info.oobsize = static_cast<uint32_t>(gAnswers->get("mtd_oobsize"));
    memcpy(data, &info, sizeof(info));
    logLine("mtd_info");
    return 0;
}

// Dispatches on path and request number. The handler's return value becomes the ioctl result, and
// a negative one reaches the caller as an errno: an answer of -5 makes ioctl return -1 with EIO.
int boardIoctl(const char *path, unsigned int cmd, void *, fuse_file_info *, unsigned int flags,
               void *data) {
    // Set for a 32-bit caller on a 64-bit kernel, whose records may be laid out differently from
    // the structures used here.
    if (flags & FUSE_IOCTL_COMPAT) return -ENOSYS;
    bool bios = strcmp(path, "/kestbios") == 0;
    if (bios && cmd == KEST_BIOS_HW_COMMAND) return hwCommand(data);
    if (bios && cmd == KEST_BIOS_POWER_ON_SET) return powerOn(data);
    if (bios && (cmd == KEST_BIOS_SUPERIO_READ || cmd == KEST_BIOS_SUPERIO_WRITE))
        return superio(cmd, data);
    if (bios && cmd == KEST_BIOS_QUERY) {
        logLine("bios_query");
        return static_cast<int>(gAnswers->get("bios_query"));
    }
    if (!bios && cmd == MEMGETINFO) return mtdInfo(data);
    logLine(format("unknown %s cmd=0x%08x", path, cmd));
    return -ENOTTY;
}

// The devices are shown as regular files, because opening a device node would lead to a kernel
// driver and not to this server. Any path outside the table does not exist.
int boardGetattr(const char *path, struct stat *st, fuse_file_info *) {
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    for (const auto &device : kDevices) {
        if (strcmp(path, device[0]) != 0) continue;
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int boardOpen(const char *, fuse_file_info *) { return 0; }

// Ignores the offset and passes 0 to fill, which makes FUSE take the whole listing in one call.
// Names are listed without the leading slash of the table.
int boardReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
                 fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto &device : kDevices)
        fill(buf, device[0] + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// Binds the served files over the device names. Runs in a child, since each
// bind looks the file up through the server, which must be serving by then.
int bindDevices() {
    for (const auto &device : kDevices) {
        std::string served = std::string(kMountPoint) + device[0];
        // A bind mount needs an existing target, so an empty file is created where the device name
        // is absent.
        int fd = open(device[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        close(fd);
        if (mount(served.c_str(), device[1], nullptr, MS_BIND, nullptr) != 0) {
            perror(device[1]);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Three processes take part: the parent waits for one byte on the pipe, its child serves the file
// system, and a grandchild does the binding and writes that byte.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: kest-board ANSWERS LOG\n");
        return 2;
    }
    static TidewellBoard::Answers answers(argv[1]);
    gAnswers = &answers;
    gLog = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gLog < 0) {
        perror(argv[2]);
        return 1;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 1;
    pid_t server = fork();
    if (server < 0) return 1;
    if (server > 0) {
        // Without this close the parent would hold a write end itself, and its read would never
        // see end of file if the server died early.
        close(ready[1]);
        char ok = 'n';
        // Only a 'y' counts as success; an 'n' or an end of file gives exit code 1.
        return read(ready[0], &ok, 1) == 1 && ok == 'y' ? 0 : 1;
    }
    close(ready[0]);
    // A session of its own detaches the server from the caller's terminal.
    setsid();
    // Ignoring SIGCHLD lets the kernel reap the binder, so it leaves no zombie.
    signal(SIGCHLD, SIG_IGN);

    fuse_operations ops{};
    ops.getattr = boardGetattr;
    ops.open = boardOpen;
    ops.readdir = boardReaddir;
    ops.ioctl = boardIoctl;
    char *fuseArgv[] = {argv[0], nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    mkdir(kMountPoint, 0755);
    fuse *fs = fuse_new(&args, &ops, sizeof(ops), nullptr);
    if (!fs || fuse_mount(fs, kMountPoint) != 0) return 1;
    // Forked only after the mount is in place; the binder's lookups then wait in the kernel until
    // fuse_loop starts to answer them.
    pid_t binder = fork();
    if (binder == 0) {
        char ok = bindDevices() == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // Skips the exit handlers and stdio buffers inherited from the server.
        _exit(0);
    }
    // Leaves the binder as the last holder of the write end, so its death without a byte ends the
    // parent's read.
    close(ready[1]);
    // Releases the caller's streams, so that someone reading this program's output to its end is
    // not held up by the long-lived server. The binder was forked before and keeps stderr for its
    // error text.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // Handles one request at a time, which is why the handlers share the log and the answers
    // without a lock.
    int rc = fuse_loop(fs);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return rc;
}
