// Point address text: the 13 fixed columns of a data point's address, turned
// into station, file type, packed address, bit number and element width.
#ifndef KOVLYN_ADDRESS_ADDRESS_H
#define KOVLYN_ADDRESS_ADDRESS_H

#include <stdint.h>

#include "entry/handlers.h"

namespace kov {

constexpr int kAddressColumns = 13;

// Sub-element stored in the packed address of files other than T and C.
constexpr uint32_t kNoSubElement = 3;

} // namespace kov

#endif
