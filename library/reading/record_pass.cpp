#include "reading/record_pass.h"

#include <algorithm>

namespace fcd {

namespace {

Failure pastEnd(const Session &session, int64_t position) {
    return {FailureKind::CutShort,
            pastEndSentence(session, "the record at position " + std::to_string(position)),
            {},
            session.fileSize(),
            0};
}

}  // namespace

std::string pastEndSentence(const Session &session, const std::string &record) {
    return record + " reaches past the end of the file, which seems to be cut short after " +
           std::to_string(session.fileSize()) + " bytes";
}

bool warnOfCutRecords(const Session &session, const NoticeSink &notices) {
    for (const CutRecord &cut : session.cutRecords())
        warn(notices, session.path(),
             pastEndSentence(session, "record " + std::to_string(cut.number) + " (position " +
                                          std::to_string(cut.position) + ")") +
                 "; it is left out (--salvage keeps the fields that are there)");
    return !session.cutRecords().empty();
}

void warnOfShortChain(const Session &session, uint64_t records, const NoticeSink &notices) {
    if (session.chainEndedEarly())
        warn(notices, session.path(),
             "the record chain ends before the header's record count; " + std::to_string(records) +
                 " records read");
}

RecordStarts::RecordStarts(Session &session) : session_(session) {
    RecordView view;
    while (session.next(&view)) starts_.push_back(view.position);
}

int32_t RecordStarts::ofNumber(int64_t number) const {
    if (number < 1 || static_cast<uint64_t>(number) > starts_.size())
        throw Error("there is no record " + std::to_string(number) + ": the file holds " +
                        std::to_string(starts_.size()) + " records",
                    FailureKind::NoRecord);
    return starts_[static_cast<size_t>(number - 1)];
}

void RecordStarts::check(int64_t position) const {
    for (const CutRecord &cut : session_.cutRecords())
        if (cut.position == position) throw Error(pastEnd(session_, position));
    if (std::find(starts_.begin(), starts_.end(), position) != starts_.end()) return;
    std::string some;
    for (size_t i = 0; i < starts_.size() && i < 4; ++i)
        some += (i ? ", " : "") + std::to_string(starts_[i]);
    throw Error(
        "no record starts at position " + std::to_string(position) +
            (starts_.empty() ? ": the file holds no record"
                             : "; records start at " + some + (starts_.size() > 4 ? ", ..." : "") +
                                   " (export --with-position lists them all)"),
        FailureKind::NoRecord);
}

void readRecordAt(Session &session, int32_t position, RecordView *record) {
    if (!session.readAt(position, record)) throw Error(pastEnd(session, position));
}

}  // namespace fcd
