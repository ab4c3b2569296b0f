// Test tool: seals a key store record with the unit's legacy machine key, or
// opens a store with its current key, deriving both keys here from the
// unit's files and processor (not through the updater's code), so that the
// updater's derivation is checked against an independent one.
//   kest-test-vault seal-legacy RECORD STORE
//   kest-test-vault open-current STORE RECORD
#include <cpuid.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads to the end of the stream instead of asking for a size, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string, which fails both size checks
// in main.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Unkeyed BLAKE2b. The length is an input of the hash itself, so the 16-byte digest of the serial
// is not the start of its 24-byte one.
Bytes blake(const std::string &data, size_t length) {
    Bytes out(length);
    crypto_generichash(out.data(), length, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size(), nullptr, 0);
    return out;
}

std::string asText(const Bytes &b) { return std::string(b.begin(), b.end()); }

std::string serial() {
    std::string s = slurp("/proc/sys/kernel/kest_serial");
    // Without a line feed find answers npos, and substr then keeps the whole text.
    return s.substr(0, s.find('\n'));
}

// The MAC addresses as raw bytes, in the file's order.
std::string macs() {
    int count = std::stoi(slurp("/proc/sys/kernel/kest_internal_netif_num"));
    std::istringstream lines(slurp("/proc/sys/kernel/kest_mac_addresses"));
    std::string raw, line;
    // Each pair of digits makes one byte: "00a1" gives 00 and a1, and a line of twelve digits
    // gives six bytes.
    for (int i = 0; i < count && std::getline(lines, line); i++)
        for (size_t j = 0; j < 12; j += 2)
            raw.push_back(static_cast<char>(std::stoi(line.substr(j, 2), nullptr, 16)));
    return raw;
}

std::string processor() {
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    // Only EAX of leaf 1 goes in, as its four bytes in memory order. EBX holds the id of the core
    // that ran the instruction, which would make the key differ from run to run.
    std::string data(reinterpret_cast<const char *>(&a), 4);
    char brand[49] = {};
    for (unsigned i = 0; i < 3; i++) {
        __cpuid(0x80000002 + i, a, b, c, d);
        memcpy(brand + 16 * i, &a, 4);
        memcpy(brand + 16 * i + 4, &b, 4);
        memcpy(brand + 16 * i + 8, &c, 4);
        memcpy(brand + 16 * i + 12, &d, 4);
    }
    // The brand is appended as a C string, so zero padding after the text is not hashed.
    return data + brand;
}

std::string cpuInfoLines() {
    std::istringstream lines(slurp("/proc/cpuinfo"));
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.find("cpu MHz\t\t:") == std::string::npos &&
            line.find("bogomips\t:") == std::string::npos)
            kept += line + "\n";
    // getline drops the line feed and the loop adds it again, because the digest covers the line
    // feeds too.
    return kept;
}

Bytes key(bool legacy) {
    std::string third = legacy ? cpuInfoLines() : processor();
    return blake(asText(blake(serial(), 16)) + asText(blake(macs(), 16)) + asText(blake(third, 16)),
                 32);
}

// Must stay the 24-byte digest of the serial, for both modes: a box opens only with the nonce it
// was sealed with.
Bytes nonce() { return blake(serial(), 24); }

bool writeBytes(const std::string &path, const unsigned char *data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
    // Exit codes: 2 for wrong arguments, a wrong input size or a failed library start, 1 when the
    // box does not open or the output is not written, 0 when done.
    if (argc != 4 || sodium_init() < 0) return 2;
    std::string mode = argv[1], in = slurp(argv[2]);
    if (mode == "seal-legacy" && in.size() == 496) {
        unsigned char sealed[512];
        // The vectors from nonce() and key() live until the end of this full expression, so their
        // data pointers hold for the call. The 496 bytes of the record grow by a tag of 16 to fill
        // the 512.
        crypto_secretbox_easy(sealed, reinterpret_cast<const unsigned char *>(in.data()), in.size(),
                              nonce().data(), key(true).data());
        return writeBytes(argv[3], sealed, sizeof sealed) ? 0 : 1;
    }
    if (mode == "open-current" && in.size() == 512) {
        unsigned char record[496];
        if (crypto_secretbox_open_easy(record, reinterpret_cast<const unsigned char *>(in.data()),
                                       in.size(), nonce().data(), key(false).data()) != 0)
            return 1;
        return writeBytes(argv[3], record, sizeof record) ? 0 : 1;
    }
    return 2;
}
