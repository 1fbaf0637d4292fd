// The header's fields that tell the host what a file claims to be: the one
// reader of them, for the open, the judgement of a file cut short and the
// check that an output would overwrite a database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_format.h"

namespace fcd {

struct HeaderFields {
    bool signature = false;  // the signature at kHeaderSignature
    uint8_t version = 0;     // kVersionRunLayout is the run layout, else the linked one
    int16_t formBlock = kNoBlock;
    int16_t second = kNoBlock;  // the run layout's last block, the linked first record
    uint16_t records = 0;
    uint16_t fields = 0;           // run layout
    int16_t specBlock = kNoBlock;  // run layout
    bool runLayout() const { return version == kVersionRunLayout; }
};

// The bytes from the file's start that hold every field above.
inline constexpr size_t kHeaderFieldsLength = kHeaderSpecBlock + 2;

// Whether the first `size` bytes of a file hold the signature.
bool holdsSignature(const uint8_t *bytes, size_t size);

// The fields that the first `size` bytes of a file hold: none below the
// version byte, the run layout's field count and spec block only when all
// kHeaderFieldsLength bytes are there.
HeaderFields headerFieldsOf(const uint8_t *bytes, size_t size);

}  // namespace fcd
