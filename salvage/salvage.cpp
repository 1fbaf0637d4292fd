#include "salvage.h"

#include <algorithm>
#include <string>

#include "db_writer.h"
#include "recovery.h"

namespace salvage {

namespace {

using detail::FileView;
using detail::FoundRecord;
using detail::Recovery;

// The largest file the format can address: block numbers are signed 16-bit.
constexpr size_t kLargestImage = static_cast<size_t>(detail::kMaxBlocks) * detail::kBlockSize;

uint64_t score(const Recovery &r) {
    return 2 * r.intactRecords() + (r.records.size() - r.intactRecords());
}

// The header's layout, unless the blocks bear the other one out better.
const Recovery &chooseLayout(const Recovery &run, const Recovery &linked) {
    if (run.headerLayout) return score(linked) > score(run) ? linked : run;
    if (linked.headerLayout) return score(run) > score(linked) ? run : linked;
    return score(run) >= score(linked) ? run : linked;
}

// A form that survived whole and labels every field is copied as it is;
// otherwise its complete items are, and the fields they do not reach are
// named field_N, so that the repaired form labels every field.
bool formCopiedWhole(const Recovery &r) {
    return r.form.whole && r.form.fieldsServed >= r.fieldCount;
}

int storedLength(const std::vector<uint8_t> &item) {
    return item.size() < 2 ? 0 : detail::valueLength(item, 0);
}

std::vector<uint8_t> fieldOf(const FoundRecord &record, int field) {
    static const std::vector<uint8_t> kEmpty = {0x00, 0x00};
    return static_cast<size_t>(field) < record.fields.size() ? record.fields[field] : kEmpty;
}

Report reportOf(const Recovery &r, const FileView &file, bool changed) {
    Report report;
    report.changed = changed;
    report.layout = r.layout;
    report.layoutInferred = !r.headerLayout;
    report.version = r.headerLayout ? r.version : (r.layout == Layout::Run ? '3' : '2');
    report.fieldCount = r.fieldCount;
    report.fieldCountInferred = r.fieldCountInferred;
    if (!formCopiedWhole(r))
        report.namesGenerated = std::max(0, r.fieldCount - r.form.fieldsServed);
    report.widthsLost = r.spec && !r.spec->whole;
    report.blocksRead = static_cast<uint64_t>(file.blocks());
    for (const FoundRecord &record : r.records) {
        RecordReport entry;
        entry.position = static_cast<int64_t>(record.firstBlock) * detail::kBlockSize;
        entry.repairedPosition = entry.position;
        entry.state = record.intact ? RecordState::Intact : RecordState::Partial;
        for (int f = static_cast<int>(record.fields.size()); f < r.fieldCount; ++f)
            entry.fieldsLost.push_back(f + 1);
        (record.intact ? report.recordsIntact : report.recordsPartial)++;
        report.records.push_back(std::move(entry));
    }
    const uint64_t recovered = r.records.size();
    report.recordsLost = r.unreadableStarts;
    if (r.headerLayout && r.headerRecordCount) {
        report.recordsLostKnown = true;
        if (*r.headerRecordCount > recovered)
            report.recordsLost = std::max(report.recordsLost, *r.headerRecordCount - recovered);
    }
    return report;
}

// The repaired database: the same layout, the form (or field_N labels where
// it was lost), the spec run, and the records' fields as they were stored.
fcdwriter::Database repairedDatabase(const Recovery &r, int version) {
    using fcdwriter::Item;
    fcdwriter::Database db;
    const bool run = r.layout == Layout::Run;
    db.layout = run ? fcdwriter::Layout::Run : fcdwriter::Layout::Linked;
    db.versionByte = static_cast<uint8_t>(version);
    if (formCopiedWhole(r)) {
        if (!r.form.items.empty()) db.form.push_back(fcdwriter::storedItem(r.form.items));
    } else {
        if (!r.form.prefix.empty()) db.form.push_back(fcdwriter::storedItem(r.form.prefix));
        for (int f = r.form.fieldsServed; f < r.fieldCount; ++f)
            db.form.push_back(fcdwriter::item(fcdwriter::label("field_" + std::to_string(f + 1))));
    }
    if (run && r.spec) {
        db.spec = std::vector<Item>{};
        if (!r.spec->items.empty()) db.spec->push_back(fcdwriter::storedItem(r.spec->items));
    }
    for (size_t i = 0; i < r.records.size(); ++i) {
        std::vector<Item> items;
        for (int f = 0; f < r.fieldCount; ++f) {
            std::vector<uint8_t> stored = fieldOf(r.records[i], f);
            // The linked layout counts its fields over the first record's items
            // up to the first empty one: there an empty value is stored as one
            // control character, which reads as empty too.
            if (!run && i == 0 && storedLength(stored) <= 0) stored = {0x00, 0x01, 0x01};
            items.push_back(fcdwriter::storedItem(std::move(stored)));
        }
        db.records.push_back(std::move(items));
    }
    db.fieldCount = static_cast<uint16_t>(r.fieldCount);
    return db;
}

}  // namespace

Result salvage(const uint8_t *data, size_t size, const host::ModuleEntries &) {
    Result result;
    if (size == 0) {
        result.message = "the file is empty";
        return result;
    }
    FileView file(data, size);
    const Recovery run = detail::recoverRunLayout(file);
    const Recovery linked = detail::recoverLinkedLayout(file);
    const Recovery &r = chooseLayout(run, linked);

    if (r.clean) {
        result.recovered = true;
        result.image.assign(data, data + std::min(size, kLargestImage));
        result.report = reportOf(r, file, false);
        return result;
    }
    if (r.records.empty() || r.fieldCount == 0) {
        result.message = !run.signature && score(run) == 0 && score(linked) == 0 &&
                                 !run.form.present && !linked.form.present
                             ? "nothing in it looks like a First Choice database"
                             : "no record could be recovered from it";
        return result;
    }
    result.report = reportOf(r, file, true);
    fcdwriter::Image image = fcdwriter::build(repairedDatabase(r, result.report.version));
    if (image.bytes.size() > kLargestImage) {
        result.message = "the repaired database would be larger than the format allows";
        return result;
    }
    for (size_t i = 0; i < result.report.records.size(); ++i)
        result.report.records[i].repairedPosition =
            static_cast<int64_t>(image.recordBlocks[i]) * detail::kBlockSize;
    result.recovered = true;
    result.image = std::move(image.bytes);
    return result;
}

}  // namespace salvage
