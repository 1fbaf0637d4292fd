// What the host tells from a file's blocks when the module read past the
// end of the file: whether the blocks that are there fit a longer file (it
// was cut short) or the header claims more than they hold (it is damaged).
// Each check reads a few bytes per block through Stream::peek, so that the
// module's reading is left as it was, and keeps nothing but counters.
#pragma once

#include <cstdint>
#include <string>

#include "format/file_format.h"
#include "reading/header_fields.h"
#include "stream/host_stream.h"

namespace fcd {

// The header's fields, read through Stream::peek.
HeaderFields readHeaderFields(host::Stream &stream);

enum class EndVerdict {
    CutShort,       // the blocks that are there fit a longer file
    HeaderDamaged,  // the header claims what the blocks do not hold
    BlocksDamaged,  // the blocks that are there contradict one another
};

struct EndJudgement {
    EndVerdict verdict = EndVerdict::CutShort;
    std::string why;  // HeaderDamaged: what the header claims, in a clause
};

// For a file whose structure, as the module followed it at the open, goes
// on past the end of the file.
EndJudgement judgeStructurePastEnd(host::Stream &stream, const HeaderFields &header);

// Run layout, after an open: why the header's field count cannot be the
// first record's (it needs more bytes than the record's blocks hold), as a
// clause; empty when it can be.
std::string fieldCountBeyondRecord(host::Stream &stream, const HeaderFields &header,
                                   int64_t recordPosition);

// Whether the blocks of the record that starts at `position` run to the end
// of the file: only then can a read past the end be the file's having been
// cut short.
bool recordRunsToTheEnd(host::Stream &stream, const HeaderFields &header, int64_t position);

}  // namespace fcd
