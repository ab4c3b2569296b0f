// The board through the board stand-in (FUSE over "/dev/kestbios" and
// "/dev/mtd0", every request in its log) and the board controller's serial
// line, a pseudo-terminal whose slave is bound over "/dev/ttyS1".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kestcore/conf.h"
#include "kestcore/hardware.h"
#include "support/pty_device.h"
#include "test_support.h"

using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

const char kAnswers[] = "/run/board.answers";
const char kBoardLog[] = "/run/board.log";

void defaults(const std::string &text) {
    mkdir("/etc.defaults", 0755);
    writeFile(WLIBC_CONF_DEFAULTS_FILE, text);
}

// Lines the board logged since the last call.
class BoardLog {
public:
    std::string fresh() {
        std::string all = readFile(kBoardLog);
        std::string added = all.substr(seen_ < all.size() ? seen_ : all.size());
        seen_ = all.size();
        return added;
    }

private:
    size_t seen_ = 0;
};

class Board : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        writeFile(kAnswers, "");
        std::string board = std::string(TIDEWELL_BUILD_DIR) + "/platform/board/kest-board";
        ASSERT_EQ(system((board + " " + kAnswers + " " + kBoardLog).c_str()), 0);
    }
    void SetUp() override {
        defaults("");
        writeFile(kAnswers, "");
        log_.fresh();
    }
    BoardLog log_;
};

}  // namespace

TEST_F(Board, CommandsThroughTheDriver) {
    // Any "supportuart2" but exactly "yes" means the driver.
    for (const char *setting : {"", "supportuart2=\"YES\"\n"}) {
        defaults(setting);
        EXPECT_EQ(inChild([] { return KESTHwCommandSend(0x5500, 3, "\x01\x02\xFF") == 0 ? 0 : 1; }),
                  0);
        EXPECT_EQ(log_.fresh(), "hw_command code=0x5500 length=3 data=0102ff\n") << setting;
    }
    std::string big(200, 'x');
    EXPECT_EQ(inChild([&] { return KESTHwCommandSend(0x5100, 200, big.c_str()) == 0 ? 0 : 1; }), 0);
    // At most 127 bytes of data travel; the length is the caller's.
    std::string sent;
    for (int i = 0; i < 127; i++) sent += "78";
    EXPECT_EQ(log_.fresh(), "hw_command code=0x5100 length=200 data=" + sent + "\n");
    EXPECT_EQ(KESTHwCommandSend(0x5500, 2, nullptr), -1);
    EXPECT_EQ(KESTHwCommandSend(0x5500, -1, nullptr), 0);
    EXPECT_EQ(log_.fresh(), "");
}

TEST_F(Board, SuperioEupBits) {
    writeFile(kAnswers, "superio=0x41\n");
    EXPECT_EQ(KESTExternalSuperioEupControl(1), 0);
    EXPECT_EQ(
        log_.fresh(),
        "superio_read bank=4 reg=0xfa value=0x41\nsuperio_write bank=4 reg=0xfa value=0x53\n");
    writeFile(kAnswers, "superio=0xff\n");
    EXPECT_EQ(KESTExternalSuperioEupControl(0), 0);
    EXPECT_EQ(
        log_.fresh(),
        "superio_read bank=4 reg=0xfa value=0xff\nsuperio_write bank=4 reg=0xfa value=0xed\n");
}

TEST_F(Board, PowerOnScheduleInHardwareClockTime) {
    struct Case {
        const char *tz;
        unsigned char hour, minute, weekdays;
        const char *logged;
    } cases[] = {
        // One hour east of UTC: Sunday 00:30 is Saturday 23:30.
        {"UTC-1", 0, 30, 0x01, "23:30/40"},
        // Half an hour west: Saturday 23:45 is Sunday 00:15.
        {"UTC+0:30", 23, 45, 0x40, "00:15/01"},
        {"UTC", 12, 5, 0x7F, "12:05/7f"},
        // Daylight saving all year, eleven hours east: Monday 10:30 is Sunday 23:30.
        {"XST-10XDT,J1/0,J365/25", 10, 30, 0x02, "23:30/01"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inChild([&] {
                      setenv("TZ", c.tz, 1);
                      KEST_POWER_ON_SCHEDULE s;
                      memset(&s, 0, sizeof(s));
                      s.count = 1;
                      s.enabled = 1;
                      s.entries[0] = {c.minute, c.hour, c.weekdays};
                      return KESTExternalAutoPowerOnHwSet(&s) == 0 ? 0 : 1;
                  }),
                  0)
            << c.tz;
        EXPECT_EQ(log_.fresh(), std::string("power_on count=1 enabled=1 entries=") + c.logged +
                                    "\nbios_query\nhw_command code=0x5700 length=0 data=\n")
            << c.tz;
    }
    // Switched off: the caller's record as it is; with the BIOS query
    // answering 1 the power-saving bits go off first.
    writeFile(kAnswers, "bios_query=1\nsuperio=0x12\n");
    KEST_POWER_ON_SCHEDULE off;
    memset(&off, 0, sizeof(off));
    off.count = 1;
    off.entries[0] = {7, 8, 0x02};
    EXPECT_EQ(inChild([&] { return KESTExternalAutoPowerOnHwSet(&off) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(log_.fresh(),
              "power_on count=1 enabled=0 entries=08:07/02\nbios_query\n"
              "superio_read bank=4 reg=0xfa value=0x12\nsuperio_write bank=4 reg=0xfa value=0x00\n"
              "hw_command code=0x5701 length=0 data=\n");
    kestcoretest::clearError();
    EXPECT_EQ(KESTExternalAutoPowerOnHwSet(nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    off.count = 101;
    EXPECT_EQ(KESTExternalAutoPowerOnHwSet(&off), -1);
    EXPECT_EQ(log_.fresh(), "");
}

TEST_F(Board, MtdInformation) {
    writeFile(kAnswers, "mtd_size=0x800000\nmtd_erasesize=0x10000\nmtd_writesize=1\n");
    mtd_info_user info;
    memset(&info, 0xAA, sizeof(info));
    ASSERT_EQ(KESTMTDGetDeviceInfo("/dev/mtd0", &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, 0x800000u);
    EXPECT_EQ(info.erasesize, 0x10000u);
    EXPECT_EQ(info.writesize, 1u);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(log_.fresh(), "mtd_info\n");
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/mtd0", &info, 31), -1);
    EXPECT_EQ(KESTMTDGetDeviceInfo(nullptr, &info, sizeof(info)), -1);
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/mtd9", &info, sizeof(info)), -1);
    // Not an MTD device: the request fails.
    EXPECT_EQ(KESTMTDGetDeviceInfo("/dev/null", &info, sizeof(info)), -1);
}

namespace {

// A pseudo-terminal whose slave is bound over "/dev/ttyS1"; the test reads
// what the library writes there from the master. The choice of the serial
// line is kept for the life of a process: run these in a process of their own.
class SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line_.ok());
        defaults("supportuart2=\"yes\"\n");
    }
    // Sends code from a child while reading the master; answers what
    // arrived and how long after the call its first byte came.
    std::string send(int code, double *seconds = nullptr) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) _exit(KESTHwCommandSend(code, 0, nullptr) == 0 ? 0 : 1);
        std::string got;
        int status = -1;
        bool ended = false;
        pollfd p = {master_, POLLIN, 0};
        // Until the child has ended and nothing more comes; a guard against
        // a hang ends it first.
        for (;;) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
                ADD_FAILURE() << "sending " << std::hex << code
                              << " has not ended within 60 s; the line had: " << got;
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                return got;
            }
            int ready = poll(&p, 1, 100);
            if (ready == 1) {
                char buf[16];
                ssize_t n = read(master_, buf, sizeof(buf));
                if (n <= 0) break;
                if (got.empty() && seconds)
                    *seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                got.append(buf, static_cast<size_t>(n));
            } else if (ended) {
                break;
            }
            if (!ended) ended = waitpid(child, &status, WNOHANG) == child;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << code;
        return got;
    }
    TidewellTest::PtyDevice line_{KEST_UART2_DEVICE};
    const int master_ = line_.master();
    const int slave_ = line_.slave();
};

}  // namespace

TEST_F(SerialLine, ControllerCharacters) {
    struct Case {
        int code;
        std::string sent;
    } cases[] = {
        {0x5205, "LA1"},
        {0x5207, "LA3"},
        {0x5101, "@"},
        {0x5500, "q"},
        {0x0812, "8"},
        {0x1177, ";"},
        {0x1234, std::string(1, '\0')},
    };
    for (const Case &c : cases) EXPECT_EQ(send(c.code), c.sent) << std::hex << c.code;
    double seconds = 0;
    EXPECT_EQ(send(0x5301, &seconds), "3");
    EXPECT_GE(seconds, 1.15);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(send(0x5302, &seconds), "2");
    EXPECT_GE(seconds, 0.55);
}

TEST_F(SerialLine, LineSettings) {
    EXPECT_EQ(send(0x5500), "q");
    termios tio;
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(KESTUart2LineSetup(-1), -1);
}

TEST(HwVersion, VersionAndRevisionFiles) {
    struct Case {
        const char *content;
        int rc;
        const char *version;
    } versions[] = {
        {"TWN1000-j1\n", 0, "TWN1000"},
        {"TWN1000\nsecond\n", 0, "TWN1000\n"},
        {"TWN-jj-j2", 0, "TWN"},
        {"", -1, ""},
    };
    for (const Case &c : versions) {
        writeFile(KEST_HW_VERSION_FILE, c.content);
        char buf[32];
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(KESTHwVersionGet(buf, sizeof(buf)), c.rc) << c.content;
        EXPECT_STREQ(buf, c.version) << c.content;
    }
    EXPECT_EQ(KESTHwVersionGet(nullptr, 32), -1);

    struct Case revisions[] = {{" r2 \n", 0, "r2"}, {"", 0, ""}, {"\n", 0, ""}};
    for (const Case &c : revisions) {
        writeFile(KEST_HW_REVISION_FILE, c.content);
        char buf[32];
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(KESTExternalHwRevisionGet(buf, sizeof(buf)), c.rc) << c.content;
        EXPECT_STREQ(buf, c.version) << c.content;
    }
    char buf[32];
    EXPECT_EQ(KESTExternalHwRevisionGet(nullptr, 32), -1);
    ASSERT_EQ(unlink(KEST_HW_REVISION_FILE), 0);
    EXPECT_EQ(KESTExternalHwRevisionGet(buf, sizeof(buf)), -1);
    ASSERT_EQ(unlink(KEST_HW_VERSION_FILE), 0);
    EXPECT_EQ(KESTHwVersionGet(buf, sizeof(buf)), -1);
}
