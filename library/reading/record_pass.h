// What a pass over a database's records tells besides the records: those
// left out because they reach past the end of the file, a record chain
// shorter than the header's count; and where each record starts, to find
// one again by its number or its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "reading/session.h"

namespace fcd {

// "RECORD reaches past the end of the file, which seems to be cut short
// after N bytes".
std::string pastEndSentence(const Session &session, const std::string &record);
// Warns of each record that reached past the end of the file and was left
// out; true when there was one.
bool warnOfCutRecords(const Session &session, const NoticeSink &notices);
// Warns when the pass ended with the record chain, before the header's
// count; `records` is how many it read.
void warnOfShortChain(const Session &session, uint64_t records, const NoticeSink &notices);

// Where the records of a session start, in file order.
class RecordStarts {
public:
    // Reads every record of the session once.
    explicit RecordStarts(Session &session);

    const std::vector<int32_t> &positions() const { return starts_; }
    // The position of record `number`, from 1; throws fcd::Error (NoRecord)
    // when there is none.
    int32_t ofNumber(int64_t number) const;
    // Throws fcd::Error unless a record that can be read starts at
    // `position`: NoRecord, or CutShort for one that reaches past the end.
    void check(int64_t position) const;

private:
    const Session &session_;
    std::vector<int32_t> starts_;
};

// Reads the record at `position` again; throws fcd::Error (CutShort) when
// it reaches past the end of the file.
void readRecordAt(Session &session, int32_t position, RecordView *record);

}  // namespace fcd
