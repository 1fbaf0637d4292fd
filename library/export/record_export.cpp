/*
 * Carries an export from the shape of its table to the finished output, warning on the way.
 * exportRecords completes the shape and hands it to streamRecords, which begins the exporter,
 * passes it the session's records one at a time and finishes it. After each record GrowthWatch
 * projects the final size from the output so far and warns at most once.
 */
#include "export/record_export.h"

#include <algorithm>
#include <cstdio>

#include "export/column_types.h"

namespace fcd {

namespace {

// An output that grows far beyond its input, as that of a header claiming
// thousands of empty fields does, is announced once it can be foreseen.
class GrowthWatch {
public:
    // Holds references, so the session, exporter and notices must outlive it. The size reported at
    // this moment is the base that later growth is measured from.
    GrowthWatch(const Session &session, const Exporter &exporter, size_t columns,
                const NoticeSink &notices)
        : session_(session),
          notices_(notices),
          exporter_(exporter),
          columns_(columns),
          start_(exporter.outputSize()) {}

    void recordDone(const RecordView &record) {
        ++records_;
        // SQLite does not say how much it writes: a byte per value and the values.
        estimate_ += record.totalSize + columns_;
        // Waits for 16 records, or for the declared count if that is smaller: with 5 declared, the
        // fifth is the first to be judged.
        if (warned_ || (records_ < kSample && records_ < session_.declaredRecords())) return;
        const uint64_t known = exporter_.outputSize();
        // The estimate stands in while the exporter reports no growth over the starting size.
        const uint64_t sofar = known > start_ ? known - start_ : estimate_;
        // A chain may run past the declared count; the projection then covers at least the records
        // already read.
        const uint64_t records = std::max<uint64_t>(records_, session_.declaredRecords());
        // For example, 32 MB after 16 of 1000 declared records foresees 2 GB. From a file of 10 MB
        // that is 200 times the input, over both limits, so it is warned of.
        const double expected = static_cast<double>(sofar) / static_cast<double>(records_) *
                                static_cast<double>(records);
        // At least 1, because the message divides by it.
        const auto input = static_cast<double>(std::max<int64_t>(session_.fileSize(), 1));
        if (expected <= kLargeOutput || expected <= kMostGrowth * input) {
            // Before the sample is full a harmless result stays open and is judged again at the
            // next record; from 16 records on it is final.
            if (records_ >= kSample) warned_ = true;  // foreseen once
            return;
        }
        warned_ = true;
        char size[32];
        std::snprintf(size, sizeof size, "%.1f GB", expected / 1e9);
        warn(notices_, session_.path(),
             "the output will be about " + std::string(size) + ", " +
                 std::to_string(static_cast<uint64_t>(expected / input)) + " times the file, for " +
                 std::to_string(records) + " records of " + std::to_string(columns_) +
                 " fields; a header that claims that many fields may be damaged "
                 "(--fields takes fewer, --salvage reads the file as repaired)");
    }

private:
    static constexpr uint64_t kSample = 16;
    static constexpr double kLargeOutput = 1e9;
    static constexpr double kMostGrowth = 100;
    const Session &session_;
    const NoticeSink &notices_;
    const Exporter &exporter_;
    size_t columns_;
    uint64_t start_;
    uint64_t records_ = 0;
    uint64_t estimate_ = 0;
    bool warned_ = false;
};

}  // namespace

uint64_t streamRecords(Session &session, const Converter &converter, Exporter &exporter,
                       const TableShape &shape, const NoticeSink &notices,
                       std::optional<uint64_t> limit) {
    // Comes before GrowthWatch is built, so that size already reported after begin does not count
    // as growth from records.
    exporter.begin(shape);
    GrowthWatch growth(session, exporter, shape.columns.size(), notices);
    RecordView record;
    uint64_t count = 0;
    // Fetched once, after begin, and used for the whole loop; finish still goes to the exporter
    // itself.
    Exporter &taker = exporter.recordTaker();
    // The limit is tested first, so no record beyond it is taken from the session, and a limit of
    // 0 reads none.
    while ((!limit || count < *limit) && session.next(&record)) {
        taker.recordUnconverted(record, converter);
        growth.recordDone(record);
        ++count;
    }
    exporter.finish();
    if (session.chainEndedEarly())
        warn(notices, session.path(),
             "the record chain ends before the header's record count; " + std::to_string(count) +
                 " records read");
    return count;
}

Exported exportRecords(const Input &input, Session &session, Exporter &exporter,
                       const Converter &converter, const TableOptions &options,
                       const NoticeSink &notices) {
    TableShape shape =
        shapeOf(session, converter, options.read, options.withPosition, options.header);
    shape.csv = options.csv;
    shape.table = options.table;
    // The shape must be complete before streamRecords, which gives it to the exporter's begin.
    inferTypes(input, converter, options.read, shape);
    warnOfMisfits(session.path(), shape, notices);
    Exported done;
    done.records = streamRecords(session, converter, exporter, shape, notices, options.read.limit);
    // warnOfCutRecords stands first because && would skip it, and its warning, if a lossy input
    // were tested before it.
    done.whole = !warnOfCutRecords(session, notices) && !input.lossy();
    return done;
}

}  // namespace fcd
