/*
 * Turns one snapshot into nested records and receives it again from them. Export checks the paths,
 * then fills a queue for each nested record that is to be written. Import handles one nested
 * record per processCmd call, and the header decides the rest: it sets _isSkipped, sets
 * _isReceived, or sets neither, in which case metadata and stream are refused. The header must
 * therefore come before both. The flags and _snapName also tell cleanWhenError what a failed
 * import may have left behind.
 */
#include "exportfile/records/cmd_snapshot.h"

#include <iterator>

#include "exportfile/core.h"
#include "exportfile/helpers.h"
#include "exportfile/instance.h"
#include "exportfile/log.h"
#include "exportfile/records/cmd_btrfs_stream.h"
#include "exportfile/records/cmd_meta_section_file.h"
#include "exportfile/records/cmd_parent.h"
#include "exportfile/records/cmd_snapshot_header.h"
#include "exportfile/records/cmd_string.h"

namespace KestBtrfsReplica {

SnapImportExportCmdSnapshot::SnapImportExportCmdSnapshot(SnapImportExportInstance &instance,
                                                         bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    // Parent and metadata are not listed because a snapshot can lack them: export turns them off
    // when their path is empty.
    _validGroups = {{CMD_MAGIC, CMD_SNAPSHOT_HEADER, CMD_BTRFS_STREAM}};
}

SnapImportExportCmdSnapshot *SnapImportExportCmdSnapshot::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdSnapshot(instance, true);
    cmd->AddCommands(new SnapImportExportCmdMagic(instance, true));
    cmd->AddCommands(SnapImportExportCmdSnapshotHeader::Create(instance));
    cmd->AddCommands(SnapImportExportCmdParent::Create(instance));
    cmd->AddCommands(SnapImportExportCmdMetaSectionFile::Create(instance));
    cmd->AddCommands(SnapImportExportCmdBtrfsStream::Create(instance));
    return cmd;
}

// Nothing is written here. The step only queues the arguments that the nested records take off in
// their own pre-steps, and switches the optional ones on or off.
bool SnapImportExportCmdSnapshot::exportPreProcess(uint64_t &written) {
    written = 0;
    if (!takeNextArg(_instance._snapshotQueue, _arg)) return false;

    _instance._magicQueue.push_back(kSnapshotMagic);
    std::string name;
    if (!getSnapNameFromPath(_arg.snapPath, name)) {
        SNAP_IE_LOG("Failed to snap name");
        return false;
    }
    // The received UUID stays empty here; the header record looks it up from the path when it is
    // exported itself.
    _instance._snapshotHeaderQueue.push_back(CmdSnapshotHeaderArg{name, _arg.snapPath, ""});

    SnapImportExportCmdBase *parent = GetCmdByType(CMD_PARENT);
    if (parent == nullptr) {
        SNAP_IE_LOG("Failed to find cmd");
        return false;
    }
    // The same nested objects serve every snapshot of a run, so the switch has to be set both
    // ways. In a chain that starts without a parent, the first snapshot turns the parent record
    // off and the second must turn it on again.
    if (_arg.parentPath.empty()) {
        parent->SetEnabled(false);
    } else {
        std::string parentName;
        if (!getSnapNameFromPath(_arg.parentPath, parentName)) {
            SNAP_IE_LOG("Failed to snap name");
            return false;
        }
        _instance._parentQueue.push_back(CmdSnapshotHeaderArg{parentName, _arg.parentPath, ""});
        parent->SetEnabled(true);
    }
    if (SnapImportExportCmdBase *meta = GetCmdByType(CMD_META_SECTION_FILE)) {
        if (_arg.metaFilePath.empty()) {
            meta->SetEnabled(false);
        } else {
            // The section is named after the snapshot, which is how the import side finds it
            // again.
            _instance._metaSectionFileQueue.push_back(
                CmdMetaSectionFileArg{_arg.metaFilePath, name});
            meta->SetEnabled(true);
        }
    }
    _instance._btrfsStreamQueue.push_back(
        CmdBtrfsStreamArg{_arg.token, _arg.snapPath, _arg.parentPath, _arg.cloneSrcPaths, ""});
    return true;
}

int SnapImportExportCmdSnapshot::doImport(uint64_t dataSize) {
    // The flags belong to the record being read: a record that fails before
    // its pre-step must not make the clean-up undo the previous snapshot.
    _isReceived = false;
    _isSkipped = false;
    _isMetaWritten = false;
    _snapName.clear();
    return SnapImportExportDecoratorBase::doImport(dataSize);
}

bool SnapImportExportCmdSnapshot::importPreProcess(uint64_t &consumed) {
    consumed = 0;
    if (!takeNextArg(_instance._snapshotQueue, _arg)) return false;
    _isReceived = false;
    _isSkipped = false;
    _isMetaWritten = false;
    return true;
}

bool SnapImportExportCmdSnapshot::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    // A name is reported only when the record has been read to its end, and a snapshot that was
    // already there is not reported as imported.
    if (_isReceived && !_isSkipped) {
        _instance._importedSnapNames.push_back(_snapName);
    }
    return true;
}

int SnapImportExportCmdSnapshot::processCmd(CMDExportHeader header) {
    // Once the header has shown that the snapshot exists, the records after it are passed over
    // unread. Each takes metaSize plus dataSize bytes: with 16 and 300, the input moves on by 316.
    if (_isSkipped) {
        if (!skipForward(header.metaSize + header.dataSize)) {
            SNAP_IE_LOG("Failed to seek input file with value [%lu] from cur",
                        static_cast<unsigned long>(header.metaSize + header.dataSize));
            return 10;
        }
        return 0;
    }
    SnapImportExportCmdBase *cmd = GetCmdByType(static_cast<int>(header.type));
    switch (header.type) {
        case CMD_MAGIC:
            return doMagic(cmd, header);
        case CMD_SNAPSHOT_HEADER:
            return doSnapshotHeader(cmd, header);
        case CMD_PARENT:
            return doParent(cmd, header);
        case CMD_META_SECTION_FILE:
            return doMetaFile(cmd, header);
        case CMD_BTRFS_STREAM:
            return doBtrfsStream(cmd, header);
        default:
            return doDefault(cmd, header);
    }
}

int SnapImportExportCmdSnapshot::doMagic(SnapImportExportCmdBase *cmd, CMDExportHeader header) {
    std::string magic;
    int ret = importString(cmd, header, _instance._magicQueue, magic);
    if (ret != 0) {
        return ret;
    }
    if (magic != kSnapshotMagic) {
        SNAP_IE_LOG("Failed to match magic");
        return 1;
    }
    return 0;
}

CmdSnapshotHeaderArg SnapImportExportCmdSnapshot::popSnapshotHeader() {
    CmdSnapshotHeaderArg arg = _instance._snapshotHeaderQueue.front();
    _instance._snapshotHeaderQueue.pop_front();
    return arg;
}

// Returns 0 for every decision about the snapshot and nonzero only if the header itself could not
// be read. An existing snapshot with the same name and received UUID sets _isSkipped; a check or
// deletion that fails sets no flag; otherwise the name is stored and _isReceived set.
int SnapImportExportCmdSnapshot::doSnapshotHeader(SnapImportExportCmdBase *cmd,
                                                  CMDExportHeader header) {
    int ret = importNested(cmd, header, 1);
    if (ret != 0) {
        return ret;
    }
    CmdSnapshotHeaderArg snap = popSnapshotHeader();
    if (!_arg.snapDir.empty()) {
        int present = checkSnapshotExistWithRuuid(_arg.snapDir, snap.name, snap.ruuid);
        if (present == 1) {
            _isSkipped = true;
            return 0;
        }
        if (present < 0) {
            // Recording nothing makes the snapshot's stream record fail, and
            // whatever is there stays untouched.
            SNAP_IE_LOG("Failed to check snapshot [%s] exist", snap.name.c_str());
            return 0;
        }
    }
    // btrfs receive creates a subvolume of this name in recvDir and fails if one is in the way, so
    // an existing one is deleted first.
    std::string leftover = _arg.recvDir + "/" + snap.name;
    if (leftover.size() < 4096 && KESTBtrfsIsSubVol(leftover.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(leftover.c_str()) < 0) {
        SNAP_IE_LOG("KESTBtrfsDeleteSubvolFaultTolerant[%s] failed [0x%04X %s:%d]",
                    leftover.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        // _isReceived is still false, so a metadata or stream record that follows is refused with
        // 1, and cleanWhenError leaves this path alone.
        return 0;
    }
    _snapName = snap.name;
    _isReceived = true;
    return 0;
}

int SnapImportExportCmdSnapshot::doParent(SnapImportExportCmdBase *cmd, CMDExportHeader header) {
    int ret = importNested(cmd, header, 11);
    if (ret != 0) {
        return ret;
    }
    CmdSnapshotHeaderArg parent = _instance._parentQueue.front();
    _instance._parentQueue.pop_front();
    // Only a result of 1 counts as found, so a failed check is treated like an absent parent.
    // Empty directories are not searched, and the search ends at the first match.
    auto holds = [&](const std::string &dir) {
        return !dir.empty() && checkSnapshotExistWithRuuid(dir, parent.name, parent.ruuid) == 1;
    };
    bool found = holds(_arg.snapDir) || holds(_arg.recvDir) || holds(_instance._finalDir);
    // Only a hint: btrfs receive itself refuses a stream whose parent it
    // cannot find.
    if (!found) {
        SNAP_IE_LOG("Failed to found parent in [%s]", parent.name.c_str());
    }
    return 0;
}

int SnapImportExportCmdSnapshot::doMetaFile(SnapImportExportCmdBase *cmd, CMDExportHeader header) {
    // The section name is _snapName, which is known only after an accepted header.
    if (!_isReceived) {
        SNAP_IE_LOG("Input file format crash, expect read meta , but not read snapshot name.");
        return 1;
    }
    // Queued before importNested, because the nested record takes its argument off in its
    // pre-step.
    _instance._metaSectionFileQueue.push_back(CmdMetaSectionFileArg{_arg.metaFilePath, _snapName});
    int ret = importNested(cmd, header, 1);
    if (ret == 0) {
        _isMetaWritten = true;
    }
    return ret;
}

int SnapImportExportCmdSnapshot::doBtrfsStream(SnapImportExportCmdBase *cmd,
                                               CMDExportHeader header) {
    if (!_isReceived) {
        SNAP_IE_LOG("Input file format crash, expect read meta , but not read snapshot name.");
        return 1;
    }
    // An import needs only the token and the directory to receive into; the snapshot, parent and
    // clone paths are for export.
    _instance._btrfsStreamQueue.push_back(CmdBtrfsStreamArg{_arg.token, "", "", {}, _arg.recvDir});
    return importNested(cmd, header, 1);
}

int SnapImportExportCmdSnapshot::doDefault(SnapImportExportCmdBase *, CMDExportHeader header) {
    return skipUnknown(header, 25);
}

void SnapImportExportCmdSnapshot::dropHeldSection(const std::string &filePath,
                                                  const std::string &section) {
    // The newest: the one this snapshot's record just held back.
    auto &held = _instance._heldSections;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->filePath == filePath && it->section == section) {
            // erase needs a forward iterator, and base() of a reverse iterator points one element
            // further on. With three entries and the match at index 1, it.base() is index 2 and
            // next(it).base() is index 1.
            held.erase(std::next(it).base());
            return;
        }
    }
}

// Undoes what this record has done so far: the subvolume in recvDir, then the metadata section.
// Without an accepted header there is nothing to undo and it reports success. A failed deletion
// does not stop the second part; it only turns the result to false.
bool SnapImportExportCmdSnapshot::cleanWhenError() {
    if (!_isReceived || _arg.recvDir.empty()) {
        return true;
    }
    bool ok = true;
    std::string path = _arg.recvDir + "/" + _snapName;
    if (KESTBtrfsIsSubVol(path.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0) {
        SNAP_IE_LOG("KESTBtrfsDeleteSubvolFaultTolerant[%s] failed [0x%04X %s:%d]", path.c_str(),
                    WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        ok = false;
    }
    // While _verifyWhileReading is set, the section has not reached the file and sits in
    // _heldSections, so it is dropped there. Otherwise it is removed from the metadata file
    // itself.
    if (_isMetaWritten && _instance._verifyWhileReading) {
        dropHeldSection(_arg.metaFilePath, _snapName);
    } else if (_isMetaWritten && !_arg.metaFilePath.empty() &&
               WLIBCFileExist(_instance.MetaAccessPath(_arg.metaFilePath).c_str()) == 1 &&
               WLIBCFileRemoveSection(_instance.MetaAccessPath(_arg.metaFilePath).c_str(),
                                      _snapName.c_str()) < 0) {
        SNAP_IE_LOG("Failed to remove metadata file [%s] section [%s][0x%04X %s:%d]",
                    _arg.metaFilePath.c_str(), _snapName.c_str(), WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        ok = false;
    }
    return ok;
}

}  // namespace KestBtrfsReplica
