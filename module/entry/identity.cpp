// The module's exported data: its identity record and version marker.
#include "xf_fcd.h"

extern "C" {

const FcdOverlayId VwFcdOverlayId = {kFcdFilterId, 122, "First Choice (Database)"};

// `version` reads as empty text; the marker stands right behind its NUL.
static const char kVersionMarker[] = "\0DRX_VER=8.5.4.9.1901010828";
const char *const version = kVersionMarker;
}
