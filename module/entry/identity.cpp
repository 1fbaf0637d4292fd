// The module's exported data: its identity record and version marker.
#include "xf_fcd.h"

extern "C" {

// The byte behind the filter id is for the host alone (the host's contract);
// the module reads the filter id and the format name.
const FcdOverlayId VwFcdOverlayId = {kFcdFilterId, 122, "First Choice (Database)"};

// The host's contract: `version` reads as empty text, and the host finds
// the version marker it expects right behind its NUL.
static const char kVersionMarker[] = "\0DRX_VER=8.5.4.9.1901010828";
const char *const version = kVersionMarker;
}
