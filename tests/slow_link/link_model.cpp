#include "link_model.h"

#include <algorithm>

namespace SlowLink {

LinkModel::LinkModel(const LinkShape &shape, uint64_t seed)
    : shape_(shape), random_(seed), jitterDraw_(-shape.jitterNs, shape.jitterNs) {}

bool LinkModel::admit(int64_t nowNs, uint32_t bytes, int64_t &releaseNs) {
    if (shape_.loss > 0 && lossDraw_(random_) < shape_.loss) return false;
    // One packet on the wire at a time: this one starts once the one before
    // has gone out, and takes its size at the link's rate.
    const int64_t start = std::max(nowNs, wireFreeNs_);
    const int64_t onWire =
        shape_.rateBps == 0
            ? 0
            : static_cast<int64_t>(uint64_t{bytes} * 8 * 1000000000ULL / shape_.rateBps);
    wireFreeNs_ = start + onWire;
    const int64_t jitter = shape_.jitterNs > 0 ? jitterDraw_(random_) : 0;
    releaseNs = wireFreeNs_ + std::max<int64_t>(0, shape_.delayNs + jitter);
    return true;
}

}  // namespace SlowLink
