// Stream entry points whose readers are not built yet answer neutrally.
#include "entry/instance.h"

extern "C" {

XF_FCD_API int32_t VwStreamOpen(HostStream stream, int32_t, int32_t, void *, FcdInstance *in) {
    in->hostStream = stream;
    // Every stream is refused without a byte being read, and the void pointer's target stays
    // unwritten.
    return kOpenBadStructure;
}

XF_FCD_API int32_t VwStreamSection(HostStream stream, FcdInstance *in) {
    in->hostStream = stream;
    return 0;
}

XF_FCD_API uint8_t VwStreamRead(HostStream stream, FcdInstance *in) {
    in->hostStream = stream;
    // No host routine is called, so neither field text nor a break signal goes out.
    return 0;
}

XF_FCD_API int32_t VwStreamReadRecord(HostStream stream, int32_t, FcdInstance *in) {
    in->hostStream = stream;
    // The integer argument is ignored and savePosition keeps its value.
    return 0;
}
}
