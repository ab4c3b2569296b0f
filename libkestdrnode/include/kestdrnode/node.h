// Speed of the link between this unit and a peer, measured by the package's
// scripts: how fast this unit downloads a URL, and how fast a peer downloads
// a test file that this unit's web server offers.
#pragma once

#include <string>

#include "kestdrcore/err_recorder.h"

namespace KestDRNode {

class Node : public KestDRCore::ErrRecorder {
public:
    static const char *const DOWNLOAD_SPEED_SCRIPT;
    static const char *const SYNC_SPEED_SCRIPT;
    // Where the sync test's file lies; the web server offers it under
    // "/webman/modules/kestdr/".
    static const char *const SYNC_TEST_DIR;

    Node() = default;

    // The download script's first output line as read; "" on failure.
    std::string TestDownloadSpeed(const std::string &url, int retries, int timeout);
    // The speed the peer reports for downloading this unit's test file; ""
    // on failure.
    std::string TestSyncSpeed(const std::string &nodeId, int retries, int timeout);
};

}  // namespace KestDRNode
