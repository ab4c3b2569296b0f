#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_set_keys";

namespace {

// Writes one formatted line and takes its key out of the map.
bool moveKeyToFile(FILE *out, PWLIBSZHASH map, const char *key, const char *format) {
    const char *value = WLIBCSzHashGetValue(map, key);
    if (!value || fprintf(out, format, key, value) < 0) {
        syslog(LOG_ERR, "%s:%d WLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", kSource,
               __LINE__, key, format);
        return false;
    }
    WLIBCSzHashRemoveKey(map, key);
    return true;
}

}  // namespace

// One pass over the file for many keys: lines of keys in remove are dropped,
// lines of keys in set are replaced, the keys of set left over are appended.
// Every key written or removed is taken out of its map.
int WLIBCFileSetKeys(const char *path, PWLIBSZHASH set, PWLIBSZHASH remove, const char *format) {
    if (!path || !set) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!format) format = "%s=%s\n";
    kestcore::File in(fopen(path, "re"));
    struct stat st;
    if (in) {
        if (fstat(fileno(in.get()), &st) != 0) {
            KC_ERR(WLIBC_ERR_STAT);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            KC_ERR(WLIBC_ERR_OPEN);
            return -1;
        }
    } else if (errno == ENOENT) {
        st.st_mode = 0644;
        st.st_uid = getuid();
        st.st_gid = getgid();
    } else {
        // An existing file that cannot be read is never replaced.
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    kestcore::FileReplacement out(path);
    int rc = out.create();
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    int changed = 0;
    bool endsWithLineFeed = true;
    if (in) {
        kestcore::LineReader reader(in.get());
        char *line;
        while ((line = reader.next()) != nullptr) {
            size_t len = static_cast<size_t>(reader.length());
            endsWithLineFeed = line[len - 1] == '\n';
            kestcore::Malloced<char> trimmed(strdup(line));
            if (!trimmed) {
                KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            WLIBCStrTrimSpace(trimmed.get(), nullptr);
            char *cursor = trimmed.get();
            char *key = kestcore::isCommentLine(trimmed.get()) ? nullptr
                                                               : WLIBCStrSepNonEmpty(&cursor, "=");
            if (key) WLIBCStrTrimSpace(key, nullptr);
            if (key && *key && remove && WLIBCSzHashGetValue(remove, key)) {
                if (!WLIBCSzHashRemoveKey(remove, key)) {
                    KC_LOG(LOG_ERR, "WLIBCSzHashRemoveKey() szKey=%s", key);
                    KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
                    return -1;
                }
                changed++;
                continue;
            }
            if (key && *key && WLIBCSzHashGetValue(set, key)) {
                if (!moveKeyToFile(out.stream(), set, key, format)) {
                    KC_ERR(WLIBC_ERR_WRITE);
                    return -1;
                }
                changed++;
                continue;
            }
            if (fwrite(line, 1, len, out.stream()) != len) {
                KC_ERR(WLIBC_ERR_WRITE);
                return -1;
            }
        }
        if (reader.failed()) {
            KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    kestcore::Malloced<WLIBSZLIST> keys(WLIBCSzListAlloc(1024));
    if (!keys) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (WLIBCSzHashEnumKey(set, keys.address()) < 0) {
        KC_LOG(LOG_ERR, "WLIBCSzHashEnumKey() failed!");
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < keys.get()->nItem; i++) {
        const char *key = keys.get()->pszItem[i];
        if (!*key) continue;
        // A last line without its line feed would swallow the first new key.
        if (!endsWithLineFeed) {
            if (fputc('\n', out.stream()) == EOF) {
                KC_ERR(WLIBC_ERR_WRITE);
                return -1;
            }
            endsWithLineFeed = true;
        }
        if (!moveKeyToFile(out.stream(), set, key, format)) {
            KC_ERR(WLIBC_ERR_WRITE);
            return -1;
        }
        changed++;
    }
    rc = out.finish(st.st_uid, st.st_gid, st.st_mode);
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    return changed;
}
