#pragma once
// Rows kept for reuse. A dataset that lets go of its rows hands them here instead of freeing them cell by
// cell, and the next data packet decoded writes its cells into them, reusing each cell's memory: a page
// of fifty thousand rows then costs neither an allocation per cell to decode nor a free per cell to
// empty, and the page before is given up in one step. One set of rows is kept at a time.

#include "platform/data/variant.h"

#include <vector>

namespace dimesc::data {

// Keeps `rows` for reuse in place of the set kept before, which is freed.
void recycleRows(std::vector<Row>&& rows);
// The rows kept (none when nothing is kept); the caller overwrites them or frees them.
std::vector<Row> reusableRows();

} // namespace dimesc::data
