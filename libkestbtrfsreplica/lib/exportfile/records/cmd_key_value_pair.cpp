/*
 * Splits a key and value pair into two nested string records on export and joins them again on
 * import. The export step feeds _keyQueue and _valueQueue from one queued pair; on import
 * processCmd collects the strings in _key and _value, and importPostProcess queues the finished
 * pair for whoever reads _keyValuePairQueue.
 */
#include "exportfile/records/cmd_key_value_pair.h"

#include "exportfile/log.h"
#include "exportfile/records/cmd_string.h"

namespace KestBtrfsReplica {

SnapImportExportCmdKeyValuePair::SnapImportExportCmdKeyValuePair(SnapImportExportInstance &instance,
                                                                 bool enabled)
    : SnapImportExportDecoratorBase(instance, enabled) {
    _validGroups = {{CMD_KEY, CMD_VALUE}};
}

SnapImportExportCmdKeyValuePair *SnapImportExportCmdKeyValuePair::Create(
    SnapImportExportInstance &instance) {
    auto *cmd = new SnapImportExportCmdKeyValuePair(instance, true);
    cmd->AddCommands(new SnapImportExportCmdKey(instance, true));
    cmd->AddCommands(new SnapImportExportCmdValue(instance, true));
    return cmd;
}

bool SnapImportExportCmdKeyValuePair::exportPreProcess(uint64_t &written) {
    written = 0;
    if (_instance._keyValuePairQueue.empty()) {
        SNAP_IE_LOG("Failed to BAD PARAMETERS");
        return false;
    }
    CmdKeyValuePairArg arg = _instance._keyValuePairQueue.front();
    _instance._keyValuePairQueue.pop_front();
    // Both queues grow together, so the first key waiting belongs to the first value waiting.
    _instance._keyQueue.push_back(arg.key);
    _instance._valueQueue.push_back(arg.value);
    return true;
}

int SnapImportExportCmdKeyValuePair::processCmd(CMDExportHeader header) {
    SnapImportExportCmdBase *cmd = GetCmdByType(static_cast<int>(header.type));
    switch (header.type) {
        case CMD_KEY:
            // Each string has its own member, so this step does not depend on which of the two
            // comes first.
            return importString(cmd, header, _instance._keyQueue, _key);
        case CMD_VALUE:
            return importString(cmd, header, _instance._valueQueue, _value);
        default:
            return skipUnknown(header, 1);
    }
}

bool SnapImportExportCmdKeyValuePair::importPostProcess(uint64_t &consumed) {
    consumed = 0;
    // Added at the back, so pairs keep the order in which they were read.
    _instance._keyValuePairQueue.push_back(CmdKeyValuePairArg{_key, _value});
    return true;
}

}  // namespace KestBtrfsReplica
