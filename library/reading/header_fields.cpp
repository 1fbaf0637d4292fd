#include "reading/header_fields.h"

#include <cstring>

namespace fcd {

namespace {

int16_t wordAt(const uint8_t *bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

bool holdsSignature(const uint8_t *bytes, size_t size) {
    return size >= kHeaderSignature + kSignatureLength &&
           std::memcmp(bytes + kHeaderSignature, kSignature, kSignatureLength) == 0;
}

HeaderFields headerFieldsOf(const uint8_t *bytes, size_t size) {
    HeaderFields header;
    if (size < kHeaderVersion + 1) return header;
    header.signature = holdsSignature(bytes, size);
    header.version = bytes[kHeaderVersion];
    header.formBlock = wordAt(bytes + kHeaderFormBlock);
    header.second = wordAt(bytes + kHeaderHighestBlock);
    header.records = static_cast<uint16_t>(wordAt(bytes + kHeaderRecordCount));
    if (size >= kHeaderFieldsLength) {
        header.fields = static_cast<uint16_t>(wordAt(bytes + kHeaderFieldCount));
        header.specBlock = wordAt(bytes + kHeaderSpecBlock);
    }
    return header;
}

}  // namespace fcd
