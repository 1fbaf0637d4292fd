// Test code lives in namespace fcdtest and builds its fixtures with the
// database writer; this makes the writer's names its own.
#pragma once

#include "db_writer.h"

namespace fcdtest {
using namespace fcdwriter;
}  // namespace fcdtest
