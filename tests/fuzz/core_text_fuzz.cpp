// The core library's readers of outside text: key=value files (one key, some
// keys, all pairs, lines, section names), the section files of the platform
// layer, the line tests, and the string, list and hash functions those
// readers feed. The writers run too, over the same file, and what they leave
// must read back. Buffers are exactly the size the call is given, so any
// write past it is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "kestcore/kestcore.h"
#include "section_file.h"

namespace {

struct List {
    PWLIBSZLIST p = WLIBCSzListAlloc(0);
    ~List() { WLIBCSzListFree(p); }
};

struct Hash {
    PWLIBSZHASH p = WLIBCSzHashAlloc(0);
    ~Hash() { WLIBCSzHashFree(p); }
};

// A caller's buffer of exactly `size` bytes.
struct Buffer {
    explicit Buffer(int size) : size(size), data(new char[size]) {}
    int size;
    std::unique_ptr<char[]> data;
};

void touch(const char *s) {
    volatile size_t sink = s != nullptr ? strlen(s) : 0;
    (void)sink;
}

void readHash(const WLIBSZHASH *map) {
    List keys;
    if (WLIBCSzHashEnumKey(map, &keys.p) < 0) return;
    for (int i = 0; i < keys.p->nItem; ++i)
        touch(WLIBCSzHashGetValue(map, WLIBCSzListGet(keys.p, i)));
    WLIBCSzHashPairNum(map);
}

// Everything the string and list functions do with one line of the file.
void useLine(const char *line, const std::string &key, const std::string &seps, int flags,
             int bufferSize, PWLIBSZLIST *lines) {
    std::string copy = line;
    WLIBCFileLineKeyMatch(&copy[0], key.c_str());
    WLIBCFileLineMatch(line, key.c_str(), flags);
    List parts;
    WLIBCStrTok(line, seps.c_str(), &parts.p);
    WLIBCStrSep(line, seps.c_str(), &parts.p);
    WLIBCStrSepPair(line, &parts.p);
    copy = line;
    char *cursor = &copy[0];
    while (char *part = WLIBCStrSepNonEmpty(&cursor, seps.c_str())) touch(part);
    copy = line;
    WLIBCStrTrimSpace(&copy[0], nullptr);
    copy = line;
    Buffer trimmed(static_cast<int>(copy.size()) + 1);
    WLIBCStrTrim(&copy[0], trimmed.data.get(), seps.c_str());
    WLIBCUnicodeUtf8StrCaseCmp(line, key.c_str());
    Buffer upper(bufferSize);
    WLIBCUnicodeUtf8StrUpper(line, upper.data.get(), upper.size);
    WLIBCSzListPush(lines, line);
}

void useList(PWLIBSZLIST *lines, const std::string &key, const std::string &seps, int bufferSize) {
    List copy;
    WLIBCSzListOr(&copy.p, *lines, 0);
    WLIBCSzListSort(*lines, OP_UNICODE_SORTED);
    WLIBCSzListFind(*lines, key.c_str());
    WLIBCSzListCaseFind(*lines, key.c_str());
    WLIBCSzListSort(copy.p, OP_SORTED);
    WLIBCSzListFind(copy.p, key.c_str());
    WLIBCSzListInsertFirst(&copy.p, key.c_str());
    Buffer dump(bufferSize);
    WLIBCSzListDump2Str(copy.p, seps.c_str(), dump.data.get(), dump.size);
    PWLIBSZLIST both = WLIBCSzListOr(&copy.p, *lines, WLIBC_LIST_OR_NEW);
    if (both != nullptr) WLIBCSzListFree(both);
    WLIBCSzListRemoveFirst(copy.p);
    WLIBCSzListRemoveLast(copy.p);
    WLIBCSzListRemove(copy.p, copy.p->nItem / 2);
    WLIBCSzListRemoveAll(copy.p);
}

void readFile(const char *path, const std::string &key, const std::string &other,
              const std::string &seps, int flags, int bufferSize) {
    Buffer value(bufferSize);
    WLIBCFileGetKeyValue(path, key.c_str(), value.data.get(), value.size, flags);
    WLIBCFileCheckKeyValue(path, key.c_str(), other.c_str(), 0);
    {
        List wanted;
        WLIBCSzListPush(&wanted.p, key.c_str());
        WLIBCSzListPush(&wanted.p, other.c_str());
        Hash some, all;
        if (WLIBCFileGetKeys(path, wanted.p, &some.p, seps.c_str()) >= 0) readHash(some.p);
        if (WLIBCFileGetKeys(path, nullptr, &all.p, seps.c_str()) >= 0) readHash(all.p);
    }
    {
        Hash pairs;
        if (WLIBCFileGetPair(path, &pairs.p) >= 0) {
            readHash(pairs.p);
            WLIBCSzHashRemoveKey(pairs.p, key.c_str());
            WLIBCSzHashSetValue(&pairs.p, other.c_str(), key.c_str());
            readHash(pairs.p);
            WLIBCHashRemoveAll(pairs.p);
        }
    }
    {
        List lines, kept;
        if (WLIBCFileReadLines(path, &lines.p) >= 0) {
            for (int i = 0; i < lines.p->nItem; ++i)
                useLine(WLIBCSzListGet(lines.p, i), key, seps, flags, bufferSize, &kept.p);
            useList(&kept.p, key, seps, bufferSize);
        }
    }
    {
        List sections;
        WLIBCFileEnumSection(path, &sections.p);
        Hash section;
        if (WLIBCFileGetSection(path, key.c_str(), &section.p) >= 0) readHash(section.p);
    }
}

// The writers keep every other line; a key they set must read back.
void writeFile(const char *path, const std::string &key, const std::string &other) {
    // Keys and values that a line can hold as they are: no "=" or white space
    // in the key, which must not read as a comment; a value without white
    // space at its ends and no line break.
    const char *space = " \t\n\r\v\f";
    bool plain = !key.empty() && key[0] != '#' && key[0] != ';' &&
                 key.find_first_of(std::string("=") + space) == std::string::npos &&
                 !other.empty() && other.size() < 200 && other.find('\n') == std::string::npos &&
                 !strchr(space, other.front()) && !strchr(space, other.back());
    if (WLIBCFileSetKeyValue(path, key.c_str(), other.c_str(), nullptr) == 0 && plain) {
        char back[256];
        if (WLIBCFileGetKeyValue(path, key.c_str(), back, sizeof(back), 0) < 0 || other != back)
            TidewellFuzz::finding("a key set does not read back: [" + key + "]");
    }
    Hash set, remove;
    WLIBCSzHashSetValue(&set.p, other.c_str(), key.c_str());
    WLIBCSzHashSetValue(&remove.p, key.c_str(), "");
    WLIBCFileSetKeys(path, set.p, remove.p, nullptr);
    WLIBCFileAddSection(path, key.c_str(), set.p, 0);
    WLIBCFileRemoveSection(path, other.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string key = in.ConsumeRandomLengthString(64);
    std::string other = in.ConsumeRandomLengthString(64);
    std::string seps = in.ConsumeBool() ? std::string("=") : in.ConsumeRandomLengthString(8);
    int flags = in.ConsumeIntegral<uint16_t>();
    int bufferSize = in.ConsumeIntegralInRange<int>(0, 300);
    bool write = in.ConsumeBool();
    std::string text = in.ConsumeRemainingBytesAsString();
    // The functions take C strings.
    key.resize(strlen(key.c_str()));
    other.resize(strlen(other.c_str()));
    seps.resize(strlen(seps.c_str()));

    static const std::string path = TidewellFuzz::processScratchDir() + "/settings";
    TidewellFuzz::writeFileOrDie(path, text.data(), text.size());
    readFile(path.c_str(), key, other, seps, flags, bufferSize);
    if (write) {
        writeFile(path.c_str(), key, other);
        readFile(path.c_str(), other, key, seps, flags, bufferSize);
    }
    return 0;
}
