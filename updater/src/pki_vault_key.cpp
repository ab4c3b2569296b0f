// The key store's key material: digests of the unit's serial number, MAC
// addresses and processor, and the current and legacy keys made of them.
// Every input is readable by any local process: the key binds the store to
// the machine, it does not hide it from the machine's own root.
#include <cpuid.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "kestcore/serial.h"
#include "updater/updater_hooks.h"

namespace {

const char kMacFile[] = "/proc/sys/kernel/kest_mac_addresses";
const char kNetifNumFile[] = "/proc/sys/kernel/kest_internal_netif_num";
const char kCpuInfo[] = "/proc/cpuinfo";
const size_t kPartDigest = 16;
const size_t kMacBytes = 6;

struct FileCloser {
    // unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool lengthOk(size_t length) {
    // BLAKE2b in this library gives 16 to 64 bytes. The key parts ask for 16, the lower limit, and
    // the nonce for 24.
    return length >= crypto_generichash_BYTES_MIN && length <= crypto_generichash_BYTES_MAX;
}

// The guarded buffer of the crypto library, wiped and freed with it.
class Guarded {
public:
    // The allocation may fail, and the constructor does not report it: check get() for null before
    // use.
    explicit Guarded(size_t size)
        : size_(size), p_(static_cast<unsigned char *>(sodium_malloc(size))) {}
    ~Guarded() {
        if (p_) sodium_free(p_);
    }
    // A copy would free the same buffer twice.
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    unsigned char *get() const { return p_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    unsigned char *p_;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line of exactly twelve hexadecimal digits and a line feed.
bool parseMacLine(const char *line, unsigned char *out) {
    // The length check comes first, so the digit indexes 0 to 11 below are within the line. A last
    // line without its line feed is refused.
    if (strlen(line) != 2 * kMacBytes + 1 || line[2 * kMacBytes] != '\n') return false;
    for (size_t i = 0; i < kMacBytes; i++) {
        int hi = hexValue(line[2 * i]), lo = hexValue(line[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "a1" hi is 10 and lo is 1, which gives 10 * 16 + 1 = 161.
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// Zero stands for every failure, and PKIVaultHashMacs refuses a count below 1.
unsigned readNetifCount() {
    File f(fopen(kNetifNumFile, "re"));
    unsigned n = 0;
    if (!f || fscanf(f.get(), "%u", &n) != 1) return 0;
    return n;
}

// Current or legacy key: the serial and MAC digests, then the third part.
bool deriveWith(unsigned char key[PKI_VAULT_KEY_SIZE], bool (*third)(unsigned char *, size_t)) {
    // The three digests lie end to end, 3 * 16 = 48 bytes, and are hashed as one block. Their
    // order and size are part of the key: changing either makes existing stores unreadable.
    unsigned char parts[3][kPartDigest];
    bool ok = PKIVaultHashSerial(parts[0], kPartDigest) &&
              PKIVaultHashMacs(parts[1], kPartDigest) && third(parts[2], kPartDigest);
    // The chain above stops at the first part that fails, so key is written only when all three
    // parts are filled.
    if (ok)
        ok = crypto_generichash(key, PKI_VAULT_KEY_SIZE, parts[0], sizeof parts, nullptr, 0) == 0;
    sodium_memzero(parts, sizeof parts);
    return ok;
}

// Every line of the processor information except the ones that change
// while the unit runs.
bool hashCpuInfo(unsigned char *out, size_t length) {
    File f(fopen(kCpuInfo, "re"));
    if (!f) return false;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, length);
    char line[4096];
    // A line longer than 4095 bytes arrives in pieces. The digest is the same as for the whole
    // line, since the updates simply continue one another.
    while (fgets(line, sizeof line, f.get())) {
        // The tabs are part of the match. Both values can differ between two reads, and hashing
        // them would give a key that no longer opens the store.
        if (strstr(line, "cpu MHz\t\t:") || strstr(line, "bogomips\t:")) continue;
        crypto_generichash_update(&state, reinterpret_cast<unsigned char *>(line), strlen(line));
    }
    // fgets ends the loop on a read error just as at the end of the file; without ferror the
    // digest of a partial text would pass for a good one.
    bool ok = !ferror(f.get()) && crypto_generichash_final(&state, out, length) == 0;
    sodium_memzero(&state, sizeof state);
    return ok;
}

}  // namespace

bool PKIVaultHashSerial(unsigned char *out, size_t length) {
    if (!out || !lengthOk(length)) return false;
    char serial[36] = "";
    // An empty serial is refused too, otherwise all units without one would share this digest and
    // the nonce.
    if (WLIBGetSerialNumber(serial, sizeof serial) < 0 || serial[0] == '\0') return false;
    bool ok = crypto_generichash(out, length, reinterpret_cast<unsigned char *>(serial),
                                 strlen(serial), nullptr, 0) == 0;
    sodium_memzero(serial, sizeof serial);
    return ok;
}

bool PKIVaultHashMacs(unsigned char *out, size_t length) {
    if (!out || !lengthOk(length)) return false;
    unsigned count = readNetifCount();
    // Limits the buffer to 65535 * 6 = 393210 bytes and catches the zero of a failed read.
    if (count < 1 || count > 65535) return false;
    File f(fopen(kMacFile, "re"));
    if (!f) return false;
    Guarded macs(count * kMacBytes);
    if (!macs.get()) return false;
    char line[32];
    for (unsigned i = 0; i < count; i++) {
        // Fewer lines than the count is a failure, while lines beyond it are not read. Address i
        // goes to offset i * 6, so the order of the lines changes the digest.
        if (!fgets(line, sizeof line, f.get()) || !parseMacLine(line, macs.get() + i * kMacBytes))
            return false;
    }
    return crypto_generichash(out, length, macs.get(), macs.size(), nullptr, 0) == 0;
}

bool PKIVaultHashCpuId(unsigned char *out, size_t length) {
    if (!out || !lengthOk(length)) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    uint32_t signature = 0;
    // A processor without this leaf keeps the signature 0 and is not a failure.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) signature = eax;
    unsigned words[12] = {};
    // The brand text spans leaves 0x80000002 to 0x80000004, so the highest extended leaf must
    // reach the last of them. Otherwise the words stay zero and the brand adds nothing to the
    // digest.
    if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
        for (unsigned leaf = 0; leaf < 3; leaf++)
            __get_cpuid(0x80000002 + leaf, &words[4 * leaf], &words[4 * leaf + 1],
                        &words[4 * leaf + 2], &words[4 * leaf + 3]);
    }
    // One byte more than the 48 of the words, so strlen finds an end even when the text fills them
    // all.
    char brand[sizeof words + 1] = "";
    memcpy(brand, words, sizeof words);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, length);
    crypto_generichash_update(&state, reinterpret_cast<unsigned char *>(&signature),
                              sizeof signature);
    crypto_generichash_update(&state, reinterpret_cast<unsigned char *>(brand), strlen(brand));
    bool ok = crypto_generichash_final(&state, out, length) == 0;
    sodium_memzero(&state, sizeof state);
    return ok;
}

bool PKIVaultDeriveKey(unsigned char key[PKI_VAULT_KEY_SIZE]) {
    return key && deriveWith(key, PKIVaultHashCpuId);
}

// Differs from the current key only in the third part. That part is text printed by the kernel, so
// a kernel that words /proc/cpuinfo differently gives another legacy key on the same unit.
bool PKIVaultDeriveLegacyKey(unsigned char key[PKI_VAULT_KEY_SIZE]) {
    return key && deriveWith(key, hashCpuInfo);
}
