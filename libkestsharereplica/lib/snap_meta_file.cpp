/*
 * Keeps the file that carries snapshot metadata along with an export or import. A caller prepares
 * the directory, builds the path from the share name, stores one section per snapshot, and finally
 * removes the file. The functions share no state beyond the path passed between them.
 */
#include "snap_meta_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handles.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "section_file.h"
#include "share_log.h"
#include "state/state_dir.h"

namespace KestShareReplica {

namespace {

using namespace detail;

const char kMetaDir[] = "/usr/local/kestbtrfsreplica";

}  // namespace

std::string snapMetaFilePath(const std::string &share) {
    return std::string(kMetaDir) + "/" + share + ".snapmeta";
}

int prepareSnapMetaDir() {
    struct stat st;
    // lstat sees a link itself, so a link to a directory is refused here too.
    if (lstat(kMetaDir, &st) == 0 && !S_ISDIR(st.st_mode)) {
        SHARE_LOG(LOG_ERR, "Failed to mkdir %s err: not a directory", kMetaDir);
        return ERR::ERR_UNKNOWN;
    }
    if (!KestBtrfsReplica::makePrivateStateDirectory(kMetaDir)) {
        SHARE_LOG(LOG_ERR, "Failed to mkdir %s err: %m", kMetaDir);
        return ERR::ERR_UNKNOWN;
    }
    return ERR::ERR_SUCCESS;
}

bool storeSnapMetaSection(const std::string &path, const std::string &shareName,
                          const std::string &snap, const Json::Value &meta) {
    // The hash collects the whole section in memory, so a failure before the last step leaves the
    // file untouched.
    Hash hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        SHARE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed.");
        return false;
    }
    Share share;
    if (KESTShareGet(shareName.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share (%s) [0x%04X %s:%d]", shareName.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    if (KESTShareSnapAttrList(share.get(), snap.c_str(), hash.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to list share (%s) snapshot(%s) metadata [0x%04X %s:%d]",
                  shareName.c_str(), snap.c_str(), SHARE_CORE_ERR);
        return false;
    }
    // Runs after the attributes are listed, so that a key present in both ends with the value from
    // meta.
    if (!Utils::jsonToHash(meta, hash.ptr())) {
        SHARE_LOG(LOG_ERR, "Failed to convert json to hash");
        return false;
    }
    // Zero counts as a failure as well, since then no section was added.
    if (WLIBCFileAddSection(path.c_str(), snap.c_str(), hash.get(), 0) <= 0) {
        SHARE_LOG(LOG_ERR, "Failed to add share (%s) snapshot (%s) sync snap meta [0x%04X %s:%d]",
                  shareName.c_str(), snap.c_str(), SHARE_CORE_ERR);
        return false;
    }
    return true;
}

void cleanSnapMetaFile(const std::string &path) {
    struct stat st;
    // A path that is empty, missing or not a regular file is silently left alone.
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (unlink(path.c_str()) != 0)
        SHARE_LOG(LOG_ERR, "Failed to remove metadata file [%s], err: %s", path.c_str(),
                  strerror(errno));
}

}  // namespace KestShareReplica
