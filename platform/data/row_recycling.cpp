#include "platform/data/row_recycling.h"

#include <mutex>
#include <utility>

namespace dimesc::data {

namespace {

// A dataset's rows are let go of on one thread and a packet is decoded on another.
struct KeptRows {
    std::mutex mutex;
    std::vector<Row> rows;
};

KeptRows& kept() {
    static KeptRows rows;
    return rows;
}

} // namespace

void recycleRows(std::vector<Row>&& rows) {
    if (rows.empty()) {
        return;
    }
    std::vector<Row> before;
    {
        const std::lock_guard lock(kept().mutex);
        before = std::exchange(kept().rows, std::move(rows));
    }
    // `before` is freed here, outside the lock.
}

std::vector<Row> reusableRows() {
    const std::lock_guard lock(kept().mutex);
    return std::exchange(kept().rows, {});
}

} // namespace dimesc::data
