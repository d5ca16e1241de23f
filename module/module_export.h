#pragma once
// Data and functions the module exports to its host (the module is built with hidden visibility).

#define DIMESC_EXPORT __attribute__((visibility("default")))
