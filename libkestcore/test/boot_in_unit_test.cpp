// The boot lock and mounts on the unit's ext2 boot partitions; the unit has
// its own IPC namespace, so the system-wide semaphore is this unit's alone.
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestcore/boot.h"
#include "support/summed_lines.h"
#include "support/wait_for.h"
#include "test_support.h"

using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The boot semaphore's value, or -1 while there is none.
int semValue() {
    int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// The device mounted at path in this namespace, or "".
std::string mountedAt(const std::string &path) {
    std::ifstream mounts("/proc/mounts");
    std::string device, point, rest, found;
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point == path) found = device;
    return found;
}

// Whether process pid has path open (read through its /proc entry, with no
// process per descriptor).
bool holdsOpen(pid_t pid, const std::string &path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (struct dirent *e = readdir(dir)) {
        char target[256];
        ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
    }
    closedir(dir);
    return found;
}

const char kLockFile[] = "/run/lock/kest-boot/boot.lock";

// A child that runs body while the parent waits on it.
class Child {
public:
    template <typename Body>
    explicit Child(Body body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool finished() {
        int status = 0;
        if (!done_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            result_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return done_;
    }
    // Its exit status, -1 when killed (also when it overran the wait's guard).
    int wait() {
        if (!done_) result_ = kestcoretest::waitChild(pid_, "the child");
        done_ = true;
        return result_;
    }

private:
    pid_t pid_ = -1;
    int result_ = -1;
    bool done_ = false;
};

// A child that takes something (take), says whether it holds it, keeps it
// until released and then lets go (letGo); its exit status is 0 when both
// steps went well.
class Holder {
public:
    Holder(const std::function<bool()> &take, const std::function<bool()> &letGo) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        child_.reset(new Child([&] {
            char c = take() ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            return c == 'y' && letGo() ? 0 : 1;
        }));
    }
    ~Holder() {
        child_.reset();
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            if (fd >= 0) close(fd);
    }
    // Waits for the child's word: true when it holds what it took.
    bool holding() {
        char c = 'n';
        return child_ && kestcoretest::readByteWithin(ready_[0], &c, "the holder's word") &&
               c == 'y';
    }
    // Lets the child go and waits for it.
    int release() {
        char c = 'y';
        (void)!write(release_[1], &c, 1);
        return child_ ? child_->wait() : -1;
    }

private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    std::unique_ptr<Child> child_;
};

// Waits until child is at the boot lock (it opened root's lock file, which
// only a taker does) while this process holds it; then gives it many of its
// tries at the lock: a lock that let it in would have by then.
::testing::AssertionResult waitsAtTheLock(Child &child) {
    ::testing::AssertionResult at =
        TidewellTest::waitFor("the child to open the boot lock file", std::chrono::seconds(20),
                              [&child](std::string &seen) {
                                  if (child.finished()) {
                                      seen = "the child ended";
                                      return true;
                                  }
                                  return holdsOpen(child.pid(), kLockFile);
                              });
    if (!at) return at;
    usleep(500 * 1000);
    if (child.finished()) return ::testing::AssertionFailure() << "the child got past the lock";
    return ::testing::AssertionSuccess();
}

bool mountBoot2() { return KESTBootPartition2Mount() == 0; }
bool umountBoot2() { return KESTBootPartition2Umount() == 0; }

class BootLock : public ::testing::Test {
protected:
    void TearDown() override {
        umount("/tmp/bootmnt");
        umount("/boot/efi");
        if (access(kAside, F_OK) == 0) rename(kAside, KEST_BOOT_INSTALL_FLAG);
    }
    static constexpr const char *kAside = "/proc/sys/kernel/kest_install_flag.aside";
};

}  // namespace

TEST_F(BootLock, MountHoldsTheLockUntilUnmount) {
    ASSERT_EQ(KESTBootPartition2Mount(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(readFile(KEST_BOOT_INSTALL_FLAG).substr(0, 1), "1");
    EXPECT_EQ(semValue(), 0);
    // Only root mounts boot partitions: nobody else may take or break the lock.
    int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600);

    Child second(
        [] { return KESTBootPartition2Mount() == 0 && KESTBootPartition2Umount() == 0 ? 0 : 1; });
    EXPECT_TRUE(waitsAtTheLock(second)) << "a second writer got in";
    EXPECT_EQ(KESTBootPartition2Umount(), 0);
    EXPECT_EQ(second.wait(), 0);
    // The second writer got in once the first let go, and wrote its 0 last.
    EXPECT_EQ(readFile(KEST_BOOT_INSTALL_FLAG).substr(0, 1), "0");
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "");
    EXPECT_EQ(semValue(), 1);
}

TEST_F(BootLock, KilledHolderFreesTheLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Child holder([&] {
        char ok = KESTBootPartition2Mount() == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        return 0;
    });
    char ok = 'n';
    ASSERT_TRUE(kestcoretest::readByteWithin(ready[0], &ok, "the holder's word"));
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(semValue(), 0);
    kill(holder.pid(), SIGKILL);
    holder.wait();
    EXPECT_EQ(semValue(), 1);
    // The holder's mount stays until someone unmounts it.
    ASSERT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    ASSERT_EQ(umount("/tmp/bootmnt"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTBootPartition1Mount(), 0);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot1");
    EXPECT_EQ(KESTBootPartition1Umount(), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(BootLock, BusyMountPointFailsAtOnceAndFreesTheLock) {
    ASSERT_EQ(mkdir("/tmp/bootmnt", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mount("/dev/kestboot2", "/tmp/bootmnt", "ext2", 0, nullptr), 0) << strerror(errno);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTBootPartition2Mount(), -1);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(semValue(), 1);
    EXPECT_EQ(Child([] { return KESTBootLock() == 1 && KESTBootUnlock() == 1 ? 0 : 1; }).wait(), 0);
}

TEST_F(BootLock, WithoutTheInstallFlagNothingIsMounted) {
    ASSERT_EQ(rename(KEST_BOOT_INSTALL_FLAG, kAside), 0);
    for (int round = 0; round < 3; round++) {
        // The lock is not taken, so nothing is mounted, and the semaphore
        // is given back each time.
        EXPECT_EQ(KESTBootPartition2Mount(), -1) << round;
        EXPECT_EQ(mountedAt("/tmp/bootmnt"), "") << round;
        EXPECT_EQ(semValue(), 1) << round;
        EXPECT_EQ(KESTBootPartition2Umount(), 0) << round;
        EXPECT_EQ(semValue(), 1) << round;
    }
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(KESTBootSemSignal(), 0);
    EXPECT_EQ(semValue(), 1);
}

TEST_F(BootLock, EfiPartitionAndNonBootDevice) {
    ASSERT_EQ(KESTBootEfiMount(1), 0);
    EXPECT_EQ(mountedAt("/boot/efi"), "/dev/kestboot1");
    EXPECT_EQ(semValue(), 0);
    EXPECT_EQ(KESTBootEfiMount(0), 0);
    EXPECT_EQ(mountedAt("/boot/efi"), "");
    // Neither ext2 nor vfat (this kernel has no vfat): the lock is given back.
    EXPECT_EQ(KESTBootMount("/dev/null", 1), -1);
    EXPECT_EQ(semValue(), 1);
    EXPECT_EQ(KESTBootInstallFlagEnabled(), 1);
    int id = -1;
    EXPECT_EQ(KESTBootSemGet(&id), 1);
    EXPECT_GE(id, 0);
    EXPECT_EQ(KESTBootSemGet(nullptr), 0);
}

// A name planted at the mount point by a user is replaced by root's own
// directory: the partition is mounted there, never where a link points.
TEST_F(BootLock, PlantedMountPointGivesWayToRootsDirectory) {
    for (const char *plant : {"echo x > /tmp/bootmnt", "ln -s /etc/bootmnt-victim /tmp/bootmnt"}) {
        SCOPED_TRACE(plant);
        umount("/tmp/bootmnt");
        ASSERT_EQ(system("rm -rf /tmp/bootmnt /etc/bootmnt-victim && mkdir /etc/bootmnt-victim"),
                  0);
        ASSERT_EQ(kestcoretest::asNobody([&] { return system(plant) == 0 ? 0 : 1; }), 0);
        ASSERT_EQ(KESTBootPartition2Mount(), 0);
        EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
        EXPECT_EQ(mountedAt("/etc/bootmnt-victim"), "");
        EXPECT_EQ(KESTBootPartition2Umount(), 0);
        struct stat st;
        ASSERT_EQ(lstat("/tmp/bootmnt", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    system("rm -rf /etc/bootmnt-victim");
}

// What a killed holder left mounted is cleared under the lock; a live
// holder's mount is waited for, never cleared.
TEST_F(BootLock, StaleMountIsClearedButALiveOneIsNot) {
    Child killed([] {
        if (KESTBootPartition2Mount() != 0) return 1;
        raise(SIGKILL);
        return 0;
    });
    killed.wait();
    ASSERT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(KESTBootStaleMountClear(), 1);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "");
    EXPECT_EQ(semValue(), 1);
    EXPECT_EQ(KESTBootStaleMountClear(), 0);

    Holder holder(mountBoot2, umountBoot2);
    ASSERT_TRUE(holder.holding());
    Child clearer([] { return KESTBootStaleMountClear(); });
    EXPECT_TRUE(waitsAtTheLock(clearer));
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(clearer.wait(), 0);
}

namespace {

union SemCtlArg {
    int val;
    struct semid_ds *buf;
};

// The creator's uid and the mode of the semaphore at the key; false when there is none.
bool semOwner(uid_t *creator, mode_t *mode) {
    int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
    struct semid_ds ds;
    SemCtlArg arg;
    arg.buf = &ds;
    if (id < 0 || semctl(id, 0, IPC_STAT, arg) != 0) return false;
    *creator = ds.sem_perm.cuid;
    *mode = ds.sem_perm.mode & 0777;
    return true;
}

}  // namespace

// A semaphore another user made at the key before root's first lock (held
// at 0, or open to all) never stands for the lock: root's mount goes on at
// once with a semaphore of root's own.
TEST_F(BootLock, SemaphorePlantedByAnotherUserIsMadeAgain) {
    struct Plant {
        const char *what;
        mode_t mode;
        int value;
        bool byRoot;
    } plants[] = {
        {"nobody's, held at 0", 0600, 0, false},
        {"nobody's, free but open to all", 0666, 1, false},
        {"root's, but others may alter it", 0666, 0, true},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
        if (id >= 0) {
            ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
        }
        auto plant = [&] {
            int made = semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | p.mode);
            SemCtlArg arg;
            arg.val = p.value;
            return made >= 0 && semctl(made, 0, SETVAL, arg) == 0 ? 0 : 1;
        };
        ASSERT_EQ(p.byRoot ? plant() : kestcoretest::asNobody(plant), 0);
        // Were the planted one used, the wait would end refused, not hang.
        setenv("KEST_BOOT_LOCK_WAIT_SEC", "3", 1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(KESTBootPartition2Mount(), 0);
        EXPECT_LT(secondsSince(start), 2.0);
        unsetenv("KEST_BOOT_LOCK_WAIT_SEC");
        EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
        uid_t creator = 1;
        mode_t mode = 0;
        ASSERT_TRUE(semOwner(&creator, &mode));
        EXPECT_EQ(creator, 0u);
        EXPECT_EQ(mode, 0600u);
        EXPECT_EQ(semValue(), 0);
        EXPECT_EQ(KESTBootPartition2Umount(), 0);
        EXPECT_EQ(semValue(), 1);
        // A stale-mount check under root's lock goes on too.
        EXPECT_EQ(KESTBootStaleMountClear(), 0);
    }
}

// A lock another live process holds is waited for only as long as the bound:
// the caller is refused and mounts nothing, and the holder keeps its mount.
TEST_F(BootLock, WaitForAHeldLockEndsRefused) {
    Holder holder(mountBoot2, umountBoot2);
    ASSERT_TRUE(holder.holding());
    setenv("KEST_BOOT_LOCK_WAIT_SEC", "1", 1);
    auto start = std::chrono::steady_clock::now();
    Child waiter([] { return KESTBootPartition1Mount() == -1 && KESTBootLock() == 0 ? 0 : 1; });
    EXPECT_EQ(waiter.wait(), 0);
    // Two bounded waits of a second each; far less than a hang.
    EXPECT_LT(secondsSince(start), 30.0);
    unsetenv("KEST_BOOT_LOCK_WAIT_SEC");
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(semValue(), 0);
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(semValue(), 1);
}

// Only the lock's holder unmounts: a program that does not hold it leaves
// a live holder's mount alone; and a partition a user holds busy (as a
// working directory) is still detached from the name, so the next mount
// there goes on.
TEST_F(BootLock, UnmountIsTheHoldersAndNeverRefusedForBusy) {
    Holder holder(mountBoot2, umountBoot2);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(KESTBootPartition2Umount(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(semValue(), 0);
    EXPECT_EQ(holder.release(), 0);

    ASSERT_EQ(KESTBootPartition2Mount(), 0);
    Holder user(
        [] {
            return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                   setresuid(65534, 65534, 65534) == 0 && chdir("/tmp/bootmnt") == 0;
        },
        [] { return true; });
    ASSERT_TRUE(user.holding());
    EXPECT_EQ(KESTBootPartition2Umount(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "");
    EXPECT_EQ(KESTBootPartition1Mount(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot1");
    EXPECT_EQ(KESTBootPartition1Umount(), 0);
    EXPECT_EQ(user.release(), 0);
}

namespace {

// Removes every semaphore set nobody made.
void removeNobodysSets() {
    struct seminfo info;
    SemCtlArg arg;
    arg.buf = reinterpret_cast<struct semid_ds *>(&info);
    int last = semctl(0, 0, SEM_INFO, arg);
    for (int index = 0; index <= last; index++) {
        struct semid_ds ds;
        arg.buf = &ds;
        int id = semctl(index, 0, SEM_STAT_ANY, arg);
        if (id >= 0 && ds.sem_perm.cuid == 65534) semctl(id, 0, IPC_RMID);
    }
}

void removeBootSet() {
    int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

}  // namespace

// A user who used up the system's semaphore ids before root's first lock
// never makes the boot partition unreachable: the lock goes on under root's
// lock file alone, and still lets one holder in at a time.
TEST_F(BootLock, SemaphoreIdsUsedUpByAnotherUser) {
    removeBootSet();
    struct Cleanup {
        ~Cleanup() { removeNobodysSets(); }
    } cleanup;
    ASSERT_EQ(kestcoretest::asNobody([] {
                  while (semget(IPC_PRIVATE, 1, 0600) >= 0) {
                  }
                  return errno == ENOSPC ? 0 : 1;
              }),
              0);
    ASSERT_EQ(semget(IPC_PRIVATE, 1, 0600), -1);
    setenv("KEST_BOOT_LOCK_WAIT_SEC", "1", 1);
    Holder holder(mountBoot2, umountBoot2);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(semValue(), -1);
    Child refused([] { return KESTBootPartition1Mount() == -1 ? 0 : 1; });
    EXPECT_EQ(refused.wait(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "/dev/kestboot2");
    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(mountedAt("/tmp/bootmnt"), "");
    Child next([] { return mountBoot2() && umountBoot2() ? 0 : 1; });
    EXPECT_EQ(next.wait(), 0);
    unsetenv("KEST_BOOT_LOCK_WAIT_SEC");
    // Once an id is free again, the semaphore is root's as before.
    removeNobodysSets();
    EXPECT_EQ(KESTBootPartition2Mount(), 0);
    EXPECT_EQ(semValue(), 0);
    EXPECT_EQ(KESTBootPartition2Umount(), 0);
    EXPECT_EQ(semValue(), 1);
}

// A set of root's left half made (its maker killed before it set the value)
// is made again at once, not after a full wait.
TEST_F(BootLock, HalfMadeSemaphoreIsMadeAgainAtOnce) {
    removeBootSet();
    ASSERT_GE(semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0600), 0);
    sleep(4);
    setenv("KEST_BOOT_LOCK_WAIT_SEC", "120", 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTBootPartition2Mount(), 0);
    EXPECT_LT(secondsSince(start), 60.0);
    unsetenv("KEST_BOOT_LOCK_WAIT_SEC");
    EXPECT_EQ(semValue(), 0);
    EXPECT_EQ(KESTBootPartition2Umount(), 0);
    EXPECT_EQ(semValue(), 1);
}

namespace {

// What racers share with the test: a word to stop, and how many sets they made.
struct RaceBoard {
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> planted{0};
};

// The creator of the set at the key, or -1 when there is none.
long semCreator() {
    uid_t creator = 0;
    mode_t mode = 0;
    return semOwner(&creator, &mode) ? static_cast<long>(creator) : -1;
}

}  // namespace

// Users who race to make the semaphore at the key each time root's set is
// gone never flood root's log: every set root removes is told, the first
// of an interval at once and the rest in counted lines, at most one per take
// and one more per interval, and the counts add up to what the racers made,
// written by the time the lock is let go.
TEST_F(BootLock, RacedSemaphoreAddsABoundedNumberOfLines) {
    constexpr int kTakes = 40;
    const std::string kWhole =
        "boot lock semaphore 0x9335808 made by another user (uid 65534, mode 600): removed and "
        "made again";
    const std::string kSummary =
        "boot lock semaphore 0x9335808 made by another user: removed and made again";
    struct Case {
        int interval;    // seconds
        useconds_t gap;  // between takes
    } cases[] = {{60, 0}, {1, 60 * 1000}};
    for (const Case &c : cases) {
        const int interval = c.interval;
        SCOPED_TRACE("interval " + std::to_string(interval));
        removeBootSet();
        void *shared = mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        RaceBoard *board = new (shared) RaceBoard;
        std::vector<std::unique_ptr<Child>> racers;
        for (int r = 0; r < 3; r++)
            racers.emplace_back(new Child([board] {
                if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                    setresuid(65534, 65534, 65534) != 0)
                    return 125;
                while (!board->stop)
                    if (semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0600) >= 0)
                        board->planted++;
                return 0;
            }));
        setenv("KEST_BOOT_NOTICE_SEC", std::to_string(interval).c_str(), 1);
        auto start = std::chrono::steady_clock::now();
        kestcoretest::Logged logged = kestcoretest::loggedBy([&c] {
            for (int take = 0; take < kTakes; take++) {
                // Root's set goes, as after a restart: a racer's is there first.
                if (semCreator() == 0) removeBootSet();
                ::testing::AssertionResult raced = TidewellTest::waitFor(
                    "a racer's set at the key", std::chrono::seconds(20),
                    [](std::string &seen) {
                        seen = "a set made by uid " + std::to_string(semCreator());
                        return semCreator() == 65534;
                    },
                    std::chrono::milliseconds(1));
                if (!raced) {
                    fprintf(stderr, "take %d: %s\n", take, raced.message());
                    return 10;
                }
                if (!KESTBootLock()) return 20 + take;
                if (!KESTBootUnlock()) return 100 + take;
                usleep(c.gap);
            }
            return 0;
        });
        double seconds = secondsSince(start);
        unsetenv("KEST_BOOT_NOTICE_SEC");
        board->stop = true;
        for (auto &racer : racers) EXPECT_EQ(racer->wait(), 0);
        EXPECT_EQ(logged.status, 0) << logged.lines;
        // Root's set stands: every set the racers made was removed by root.
        EXPECT_EQ(semCreator(), 0);
        TidewellTest::Told told = TidewellTest::toldOf(logged.lines, kWhole, kSummary);
        EXPECT_EQ(told.events, board->planted.load()) << logged.lines;
        EXPECT_GE(told.events, static_cast<unsigned long>(kTakes));
        EXPECT_LE(told.lines, kTakes + 1 + static_cast<unsigned long>(seconds / interval))
            << logged.lines;
        // Takes that span intervals tell the first of each in full again.
        if (seconds > 1.5 * interval) {
            EXPECT_GE(told.whole, 2u) << logged.lines;
        }
        printf("[ info ] interval %d s: %lu sets removed in %d takes, told in %lu lines (%.1f s)\n",
               interval, told.events, kTakes, told.lines, seconds);
        munmap(shared, sizeof(RaceBoard));
    }
}

// A lock refused again and again (held by another, no wait allowed) is told
// once in full and then in counted lines, each written by the end of its
// take: no refusal goes untold.
TEST_F(BootLock, EveryRefusalIsTold) {
    Holder holder(mountBoot2, umountBoot2);
    ASSERT_TRUE(holder.holding());
    constexpr int kTakes = 25;
    setenv("KEST_BOOT_LOCK_WAIT_SEC", "0", 1);
    kestcoretest::Logged logged = kestcoretest::loggedBy([] {
        for (int take = 0; take < kTakes; take++)
            if (KESTBootLock()) return 1;
        return 0;
    });
    unsetenv("KEST_BOOT_LOCK_WAIT_SEC");
    EXPECT_EQ(logged.status, 0) << logged.lines;
    const std::string refused =
        "boot lock file /run/lock/kest-boot/boot.lock not free within 0 s: refused";
    TidewellTest::Told file = TidewellTest::toldOf(logged.lines, refused, refused);
    TidewellTest::Told wait = TidewellTest::toldOf(logged.lines, "Wait fail", "Wait fail");
    EXPECT_EQ(file.events, static_cast<unsigned long>(kTakes)) << logged.lines;
    EXPECT_EQ(wait.events, static_cast<unsigned long>(kTakes)) << logged.lines;
    EXPECT_EQ(holder.release(), 0);
}
