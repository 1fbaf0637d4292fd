// Field count and display widths, inferred once the structure check has
// taken the file: from the width specs of the spec run when the header
// names one, else estimated from the first record (which, in the linked
// layout, also gives the field count).
#pragma once

#include "entry/instance.h"

inline constexpr uint8_t kDefaultWidth = 10;

void inferFieldGeometry(FcdInstance *in);
