/*
 * Returns the pair count the hash keeps, or -1 for null.
 */
#include "section_file.h"

int WLIBCSzHashPairNum(const WLIBSZHASH *hash) {
    if (hash == nullptr) {
        WLIBCErrSetEx(0x0D00, "sz_hash_pair_num", __LINE__);
        return -1;
    }
    return hash->nPair;
}
