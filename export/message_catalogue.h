#pragma once
// The texts every screen of the module shows, one "key|text" line per entry, in catalogue order.

#include <string>
#include <vector>

namespace dimesc {

const std::vector<std::string>& messageCatalogueLines();

} // namespace dimesc
