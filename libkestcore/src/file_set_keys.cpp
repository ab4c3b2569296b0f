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
        KC_LOG(LOG_ERR, "WLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", key, format);
        return false;
    }
    WLIBCSzHashRemoveKey(map, key);
    return true;
}

// The key of a line, on a trimmed copy: blanks before ";" or "#" do not
// hide a comment here. Null for comments, empty lines and lines without one.
char *keyOfLine(char *trimmed) {
    WLIBCStrTrimSpace(trimmed, nullptr);
    if (kestcore::isCommentLine(trimmed)) return nullptr;
    char *cursor = trimmed;
    char *key = WLIBCStrSepNonEmpty(&cursor, "=");
    if (key) WLIBCStrTrimSpace(key, nullptr);
    return key && *key ? key : nullptr;
}

struct Writer {
    kestcore::FileReplacement &out;
    PWLIBSZHASH set;
    PWLIBSZHASH remove;
    const char *format;
    int changed = 0;

    // One line of the old file: dropped, replaced or copied (-1).
    int editLine(const char *line) {
        kestcore::Malloced<char> trimmed(strdup(line));
        if (!trimmed) return WLIBC_ERR_OUT_OF_MEMORY;
        char *key = keyOfLine(trimmed.get());
        if (!key) return -1;
        if (remove && WLIBCSzHashGetValue(remove, key)) {
            if (!WLIBCSzHashRemoveKey(remove, key)) {
                KC_LOG(LOG_ERR, "WLIBCSzHashRemoveKey() szKey=%s", key);
                return WLIBC_ERR_BAD_PARAMETERS;
            }
            changed++;
            return 0;
        }
        if (!WLIBCSzHashGetValue(set, key)) return -1;
        if (!moveKeyToFile(out.stream(), set, key, format)) return WLIBC_ERR_WRITE;
        changed++;
        return 0;
    }

    // The keys of set that no line held, in slot order.
    int appendRest() {
        kestcore::Malloced<WLIBSZLIST> keys(WLIBCSzListAlloc(1024));
        if (!keys) return WLIBC_ERR_OUT_OF_MEMORY;
        if (WLIBCSzHashEnumKey(set, keys.address()) < 0) {
            KC_LOG(LOG_ERR, "WLIBCSzHashEnumKey() failed!");
            return WLIBC_ERR_OUT_OF_MEMORY;
        }
        for (int i = 0; i < keys.get()->nItem; i++) {
            const char *key = keys.get()->pszItem[i];
            if (!*key) continue;
            // A last line without its line feed would swallow the first new key.
            int rc = out.endLastLine();
            if (rc != 0) return rc;
            if (!moveKeyToFile(out.stream(), set, key, format)) return WLIBC_ERR_WRITE;
            changed++;
        }
        return 0;
    }
};

}  // namespace

// One pass over the file for many keys: lines of keys in remove are dropped,
// lines of keys in set are replaced, the keys of set left over are appended.
// Every key written or removed is taken out of its map.
int WLIBCFileSetKeys(const char *path, PWLIBSZHASH set, PWLIBSZHASH remove, const char *format) {
    if (!path || !set) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::File in;
    struct stat st;
    int rc = kestcore::openSettingsFile(path, &in, &st);
    if (rc == WLIBC_ERR_NOT_EXIST) {
        st.st_mode = 0644;
        st.st_uid = getuid();
        st.st_gid = getgid();
        rc = 0;
    }
    kestcore::FileReplacement out(path);
    Writer writer{out, set, remove, format ? format : "%s=%s\n"};
    if (rc == 0) rc = out.create();
    if (rc == 0 && in)
        rc = out.copyLines(in.get(), WLIBC_ERR_BAD_PARAMETERS,
                           [&](const char *line) { return writer.editLine(line); });
    if (rc == 0) rc = writer.appendRest();
    if (rc == 0) rc = out.finish(st.st_uid, st.st_gid, st.st_mode);
    if (rc != 0) {
        if (rc == WLIBC_ERR_RENAME) KC_LOG(LOG_ERR, "file set keys rename fail %d [%m]", errno);
        KC_ERR(rc);
        return -1;
    }
    return writer.changed;
}
