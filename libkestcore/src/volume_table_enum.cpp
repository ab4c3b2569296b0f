#include <stdio.h>
#include <string.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore/volume.h"
#include "kestcore_internal.h"

static const char kSource[] = "volume_table_enum";

namespace {

// Pieces of WLIBCFileReadLines are at most this long; a longer line comes in
// several pieces.
constexpr size_t kPieceMax = 1023;
constexpr int kColumns = 6;

struct Word {
    const char *word;
    int value;
};

const Word kLocations[] = {
    {"loc-internal", DEV_LOC_INTERNAL},
    {"loc-eunit", DEV_LOC_EBOX},
    {"loc-usb", DEV_LOC_USB},
    {"loc-esata", DEV_LOC_SATA},
};

const Word kContainers[] = {
    {"cnr-cross", SPACE_CROSS_EBOX},
    {"cnr-internal", SPACE_INTERNAL},
    {"cnr-eunit", SPACE_EBOX},
};

// The word's value, or def when the word is not in the table.
template <size_t N>
int valueOf(const Word (&table)[N], const char *word, int def) {
    for (const Word &w : table)
        if (strcmp(w.word, word) == 0) return w.value;
    return def;
}

bool copyField(char *field, size_t size, const char *text) {
    return static_cast<size_t>(snprintf(field, size, "%s", text)) < size;
}

// Fills row from the six columns; false when the row is to be skipped.
bool fillRow(KESTVolumeTableRow *row, const WLIBSZLIST *cols, const char *line) {
    const char *location = WLIBCSzListGet(cols, 4);
    row->location = valueOf(kLocations, location, 0);
    if (row->location == 0) {
        KC_LOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", location);
        KC_ERR(WLIBC_ERR_VOLUME_TABLE);
        KC_LOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", line);
        return false;
    }
    // A device or mount point that does not fit would name another one.
    if (!copyField(row->szDevPath, sizeof(row->szDevPath), WLIBCSzListGet(cols, 0)) ||
        !copyField(row->szMountPoint, sizeof(row->szMountPoint), WLIBCSzListGet(cols, 1))) {
        KC_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", line);
        return false;
    }
    row->status = strcmp(WLIBCSzListGet(cols, 2), "crashed") == 0 ? KEST_VOLUME_STATUS_CRASHED
                                                                  : KEST_VOLUME_STATUS_NORMAL;
    row->task = strcmp(WLIBCSzListGet(cols, 3), "building") == 0 ? KEST_VOLUME_TASK_BUILDING
                                                                 : KEST_VOLUME_TASK_NONE;
    row->cnrType = valueOf(kContainers, WLIBCSzListGet(cols, 5), SPACE_UNDEFINED);
    return true;
}

// The row of one table line, or null when the line gives none.
KESTVolumeTableRow *parseRow(const char *line) {
    PWLIBSZLIST cols = WLIBCSzListAlloc(256);
    if (!cols) return nullptr;
    KESTVolumeTableRow *row = nullptr;
    if (WLIBCStrTok(line, " \t\n", &cols) != kColumns) {
        KC_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", line);
    } else if (!(row = static_cast<KESTVolumeTableRow *>(calloc(1, sizeof(*row))))) {
        KC_LOG(LOG_DEBUG, "calloc failed. %m");
    } else if (!fillRow(row, cols, line)) {
        free(row);
        row = nullptr;
    }
    WLIBCSzListFree(cols);
    return row;
}

}  // namespace

// Kept rows are put in front, so the list holds them in reverse file order.
int KESTVolumeTableEnum(KESTVolumeTableRow **pRows, KESTVolumeTableFilter filter, void *data) {
    if (!pRows) {
        KC_LOG(LOG_ERR, "Bad parameters");
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!WLIBCFileExist(KEST_VOLUME_TABLE_FILE)) return 0;
    PWLIBSZLIST lines = WLIBCSzListAlloc(4096);
    if (!lines || WLIBCFileReadLines(KEST_VOLUME_TABLE_FILE, &lines) != 0) {
        KC_LOG(LOG_DEBUG, "Fail to open [%s]", KEST_VOLUME_TABLE_FILE);
        WLIBCSzListFree(lines);
        return -1;
    }
    KESTVolumeTableRow *kept = nullptr;
    bool longLine = false, aborted = false, ended = false;
    for (int i = 0; i < lines->nItem && !ended && !aborted; i++) {
        const char *line = WLIBCSzListGet(lines, i);
        size_t len = strlen(line);
        // A line longer than one piece is skipped whole, never read in parts.
        bool continued = longLine;
        longLine = len == kPieceMax && line[len - 1] != '\n';
        if (continued || longLine) {
            KC_LOG(LOG_DEBUG, "Wrong volume table row format [%.64s...]", line);
            continue;
        }
        KESTVolumeTableRow *row = parseRow(line);
        if (!row) continue;
        int answer = filter ? filter(row, data) : KEST_VOLTAB_KEEP;
        if (answer == KEST_VOLTAB_ABORT) aborted = true;
        if (answer == KEST_VOLTAB_DROP || aborted) {
            free(row);
            continue;
        }
        row->next = kept;
        kept = row;
        ended = answer == KEST_VOLTAB_KEEP_AND_END;
    }
    WLIBCSzListFree(lines);
    if (aborted) {
        KESTVolumeTableFree(kept);
        return -1;
    }
    // Rows the caller already had follow the new ones.
    KESTVolumeTableRow **tail = &kept;
    while (*tail) tail = &(*tail)->next;
    *tail = *pRows;
    *pRows = kept;
    return 0;
}
