/*
 * Copies the name of each enumerated share into the caller's vector, which is emptied first, so a
 * failed enumeration leaves it empty.
 */
#include "kest_share.h"
#include "kestdr/operation.h"

namespace KestDR {
namespace Operation {

bool Share::ListNames(std::vector<std::string> &names) {
    names.clear();
    PWLIBSZLIST list = nullptr;
    if (KESTShareEnum(&list) < 0) return false;
    for (int i = 0; i < list->nItem; ++i) names.push_back(WLIBCSzListGet(list, i));
    WLIBCSzListFree(list);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
