// Builds the record trees of the three runs over an export file.
#pragma once

#include "exportfile/cmd_base.h"

namespace KestBtrfsReplica {

class SnapImportExportFactory {
public:
    virtual ~SnapImportExportFactory();
    // The export tree, rooted at DataIntegrity.
    virtual SnapImportExportCmdBase *GetDefaultSnapExport(SnapImportExportInstance &instance);
    // The import tree for a file whose first record has this type (13, 14 or
    // 15); null for any other type.
    virtual SnapImportExportCmdBase *GetDefaultSnapImport(SnapImportExportInstance &instance,
                                                          int type);
    // The tree that only lists the snapshot names, without version or digest
    // check; null for a type other than 13, 14 or 15.
    virtual SnapImportExportCmdBase *GetDefaultSnapImportGetSnapshotNames(
        SnapImportExportInstance &instance, int type);
};

}  // namespace KestBtrfsReplica
