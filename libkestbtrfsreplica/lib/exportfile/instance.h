// The state of one run over one export file: the file, one argument queue per
// record type, and the names an import hands back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "exportfile/args.h"
#include "exportfile/core.h"
#include "exportfile/def.h"
#include "exportfile/output_file.h"
#include "exportfile/running_digest.h"
#include "kestbtrfsreplica/transfer_file.h"

namespace KestBtrfsReplica {

// What the check of the file's digest found: no digest record read yet, the
// check under way, its outcome.
enum class DigestCheck { None, Pending, Matched, Failed };

// A received snapshot's metadata section, held back until the snapshot is
// in place.
struct HeldSection {
    struct Free {
        void operator()(WLIBSZHASH *pairs) const { WLIBCSzHashFree(pairs); }
    };
    std::string filePath;
    std::string section;
    std::unique_ptr<WLIBSZHASH, Free> pairs;
};

class SnapImportExportInstance {
public:
    SnapImportExportInstance(std::string filePath, std::string openMode);
    ~SnapImportExportInstance();
    SnapImportExportInstance(const SnapImportExportInstance &) = delete;
    SnapImportExportInstance &operator=(const SnapImportExportInstance &) = delete;

    // The file as resolved when the run was asked for: an export's output
    // (whose part file its token names) or an import's input. A run given
    // neither resolves its path itself at OpenFile, as root's tools name it.
    void SetOutput(TransferFileRef file, const std::string &token);
    void SetInput(TransferFileRef file);
    // The metadata file the run reads (export) or writes (import), resolved
    // as the file is; MetaAccessPath gives the path by which its sections
    // are reached: through the held descriptor for that file, named as is
    // for any other.
    void SetMetaFile(TransferFileRef file) { _metaFile = std::move(file); }
    std::string MetaAccessPath(const std::string &named) const;
    // Opens the file unless it is open, then rewinds it; true when open at 0.
    bool OpenFile();
    // Closes the stream. False when the close (the last flush and, for an
    // export, its sync) failed, with errno kept: an export whose final bytes
    // did not reach the file failed.
    bool CloseFile();
    // An export's file: gives the whole export its name (false with errno
    // set), or removes what a failed one wrote.
    bool CommitOutput();
    void DiscardOutput();
    // Bytes between the stream's position and the end of the file, so that
    // sizes read from the file are never trusted beyond the file itself.
    bool BytesLeft(uint64_t &left);

    // Reads the outermost record's header, which the digest does not cover:
    // false (logged as the given source) when it is short or not exactly
    // what a writer produces.
    bool ReadTopHeader(CMDExportHeader &header, const char *source);

    std::deque<std::string> _nameQueue;
    std::deque<std::string> _ruuidQueue;
    std::deque<std::string> _keyQueue;
    std::deque<std::string> _valueQueue;
    std::deque<std::string> _magicQueue;
    std::deque<CmdSnapshotHeaderArg> _snapshotHeaderQueue;
    std::deque<CmdSnapshotHeaderArg> _parentQueue;
    std::deque<CmdKeyValuePairArg> _keyValuePairQueue;
    std::deque<CmdMetaSectionFileArg> _metaSectionFileQueue;
    std::deque<CmdBtrfsStreamArg> _btrfsStreamQueue;
    std::deque<CmdBtrfsStreamArg> _btrfsStreamDataQueue;
    std::deque<CmdSnapshotArg> _snapshotQueue;
    std::deque<CmdSnapshotArg> _snapshotManageQueue;
    std::deque<CmdCloneSourceArg> _cloneSourceQueue;
    std::deque<std::string> _importedSnapNames;
    std::string _filePath;
    std::string _openMode;
    FILE *_file = nullptr;
    TransferFileRef _input;                     // an import's file
    std::unique_ptr<ExportOutputFile> _output;  // an export's file
    TransferFileRef _metaFile;

    // Set by an import whose snapshots wait in a hidden directory until the
    // whole file is read: the digest is then taken in the same pass
    // (_digest), and metadata sections wait in _heldSections, so that
    // nothing of a damaged file is ever seen.
    bool _verifyWhileReading = false;
    RunningDigest _digest;
    DigestCheck _digestCheck = DigestCheck::None;
    std::vector<HeldSection> _heldSections;
    // Where those snapshots go in the end (looked at for parents meanwhile).
    std::string _finalDir;
};

}  // namespace KestBtrfsReplica
