// What the analysis of one layout finds in a damaged file, before the
// repaired database is written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "file_view.h"
#include "items.h"
#include "salvage.h"

namespace salvage::detail {

// Caps the work spent on guesses (record starts found apart from the
// structure), so that any file is done in time bounded by its size.
class Budget {
public:
    explicit Budget(size_t fileSize) : left_(64 * fileSize + (1u << 20)) {}
    bool spend(size_t steps) {
        if (steps > left_) {
            left_ = 0;
            return false;
        }
        left_ -= steps;
        return true;
    }
    bool exhausted() const { return left_ == 0; }

private:
    size_t left_;
};

struct FoundRecord {
    int firstBlock = 0;
    std::vector<std::vector<uint8_t>> fields;  // the stored bytes of each field read
    bool intact = false;                       // every field read
    uint16_t nextRecord = kNoBlock;            // linked layout: the next record as stored
};

// The form or the spec run: its content when it survived whole, or the
// complete items before the damage.
struct FoundText {
    bool present = false;
    bool whole = false;
    std::vector<uint8_t> items;   // stored bytes
    std::vector<uint8_t> prefix;  // form: the complete items that give labels
    int fieldsServed = 0;         // form: the fields whose labels those items give
};

// The form found in this content.
FoundText formFrom(const Content &content, bool whole, bool runLayout);

struct Recovery {
    Layout layout = Layout::Run;
    bool signature = false;     // the header's signature survived
    bool headerLayout = false;  // the header's version byte names this layout
    int version = 0;
    bool clean = false;  // nothing is damaged: the file is taken as it is
    int fieldCount = 0;
    bool fieldCountInferred = false;
    FoundText form;
    std::optional<FoundText> spec;     // run layout
    std::vector<FoundRecord> records;  // in stored order
    std::optional<uint64_t> headerRecordCount;
    uint64_t unreadableStarts = 0;  // record starts found with no readable field

    uint64_t intactRecords() const {
        uint64_t n = 0;
        for (const FoundRecord &r : records) n += r.intact ? 1 : 0;
        return n;
    }
};

// The header's signature: 0x0C and "GERBILDB" at offsets 8 to 16.
bool hasSignature(const FileView &file);
// What the header says for this layout: its signature, its version byte,
// whether that names the layout, and then its record count.
Recovery fromHeader(const FileView &file, Layout layout);

Recovery recoverRunLayout(const FileView &file);
Recovery recoverLinkedLayout(const FileView &file);

// The stored bytes of the fields read, for a record.
std::vector<std::vector<uint8_t>> storedFields(const Content &content, const FieldParse &parse);

// Whether records of this file end their last field in the last block of
// their run or chain, with zero bytes after it: learned from the records
// whose structure is whole, so that a record found apart from it must look
// the same.
struct Conventions {
    bool tight = true;
    bool zeroSlack = true;
    int sampled = 0;

    void learn(const Content &content, const FieldParse &parse);
    bool hold() const { return sampled >= 3 && tight && zeroSlack; }
    bool met(const Content &content, const FieldParse &parse) const;

private:
    int untight_ = 0, slack_ = 0;
};

}  // namespace salvage::detail
