#include "reading/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fcd {

namespace {

Session *sessionOf(void *user1) { return static_cast<Session *>(user1); }

// A value added where the record's buffers must grow first; 0, as an
// output routine answers.
[[gnu::noinline]] int32_t addGrowing(RecordBytes &values, const char *data, size_t size) {
    values.addValue(data, size);
    return 0;
}

host::Patch word(int64_t at, uint16_t value) {
    return {at, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}};
}

// A database whose header declares no record, made readable: the module
// takes no such file, so the stream answers as if the header declared one
// record that holds nothing and is not delivered, without a copy of the
// file. In the run layout that is an empty record start block right behind
// the last block, where the stream then ends (the module reads nothing
// behind a run layout's last block); in the linked layout no record is
// named at all. False when there is no room for such a block.
bool declareOneRecord(host::Stream &stream, const HeaderFields &header) {
    std::vector<host::Patch> patches{word(kHeaderRecordCount, 1)};
    if (!header.runLayout()) {
        patches.push_back(word(kHeaderFirstRecordBlock, kNoBlockWord));
        stream.setPatches(std::move(patches), stream.dataSize());
        return true;
    }
    const int block = std::max(kFirstRunBlock, header.second + 1);
    if (block > INT16_MAX) return false;
    patches.push_back(word(kHeaderHighestBlock, static_cast<uint16_t>(block)));
    host::Patch start{int64_t{block} * kBlockSize, std::vector<uint8_t>(kBlockSize, 0)};
    start.bytes[0] = kBlockRecordStart;
    start.bytes[2] = 1;  // a run of one block
    patches.push_back(std::move(start));
    stream.setPatches(std::move(patches), int64_t{block + 1} * kBlockSize);
    return true;
}

constexpr const char *kSalvageHint = "; --salvage recovers the records that are still there";

Failure damaged(const std::string &message, const std::string &reason) {
    return {FailureKind::Damaged, message, reason, -1, 0};
}

Failure headerDamaged(const std::string &why) {
    return damaged("the header looks damaged: " + why + kSalvageHint, "the header: " + why);
}

Failure cutShort(int64_t size) {
    return {FailureKind::CutShort,
            "the file seems to be cut short: it ends after " + std::to_string(size) +
                " bytes, but its block structure goes on past that" + kSalvageHint,
            {},
            size,
            0};
}

// What the module's answer to the open says of a file it did not take.
Failure refusal(int32_t status, bool signature) {
    if (status == kOpenNoData)
        return damaged("no data: the file declares no records or names a block it does not hold",
                       "no data");
    if (signature)
        return damaged(std::string("its block structure is damaged") + kSalvageHint,
                       "the block structure");
    return {FailureKind::NotADatabase,
            "not a First Choice database (or one whose header is damaged: try --salvage)",
            {},
            -1,
            0};
}

}  // namespace

std::unique_ptr<Session> Session::open(const host::ModuleEntries &entries, const std::string &path,
                                       Failure *failure, const host::StreamOptions &faults) {
    std::unique_ptr<Session> session(new Session);
    session->path_ = path;
    std::string why;
    // The system's error number for callers that hand it on (an OSError's
    // errno); it stays 0 where no call failed (a directory, a FIFO).
    errno = 0;
    session->stream_ = host::Stream::openFile(path, &why);
    if (!session->stream_) {
        *failure = {FailureKind::Io, "cannot read it: " + why, why, -1, errno};
        return nullptr;
    }
    session->stream_->setOptions(faults);
    return start(std::move(session), entries, failure);
}

std::unique_ptr<Session> Session::openBytes(const host::ModuleEntries &entries,
                                            const std::string &name, std::vector<uint8_t> bytes,
                                            Failure *failure) {
    std::unique_ptr<Session> session(new Session);
    session->path_ = name;
    session->stream_ = host::Stream::overBytes(std::move(bytes));
    return start(std::move(session), entries, failure);
}

std::unique_ptr<Session> Session::start(std::unique_ptr<Session> session,
                                        const host::ModuleEntries &entries, Failure *failure) {
    session->entries_ = &entries;
    alignas(8) uint8_t openInfo[64] = {};
    if (!session->makeInstance(failure)) return nullptr;
    const int32_t status = session->openStream(openInfo);
    if (!session->judgeOpen(status, failure) || !session->takeFirstRecord(openInfo, failure) ||
        !session->startSection(failure))
        return nullptr;
    return session;
}

bool Session::makeInstance(Failure *failure) {
    const host::ModuleEntries &e = *entries_;
    instance_ = e.allocProc();
    if (instance_ == nullptr) {
        *failure = {FailureKind::Module, "the module could not make an instance for it", {}, -1, 0};
        return false;
    }
    // The local record may come back null; nothing the tool uses depends on it.
    e.localUp(this, &local_, instance_);
    auto routine = [&](uint16_t id, auto fn) {
        e.setSoRtn(id, reinterpret_cast<SoRoutine>(fn), instance_);
    };
    routine(kSoSignalBreak, &Session::onSignalBreak);
    routine(kSoFieldText, &Session::onFieldText);
    routine(kSoFieldTextMore, &Session::onFieldTextMore);
    routine(kSoBeginFieldDescs, &Session::onBeginFieldDescs);
    routine(kSoFieldDesc, &Session::onFieldDesc);
    routine(kSoEndFieldDescs, &Session::onEndFieldDescs);
    e.setUser(this, nullptr, instance_);
    return true;
}

// The module's open, with every Read watched. A header that declares no
// record is opened again as declaring one that is not delivered.
int32_t Session::openStream(uint8_t *openInfo) {
    HostStream handle = stream_->handle();
    probe_ = readHeaderFields(*stream_);
    fileSize_ = stream_->size();
    watch_.size = stream_->size();
    stream_->setReadObserver(&Session::onRead, &watch_);
    int32_t status = entries_->streamOpen(handle, 0, 0, openInfo, instance_);
    if (status == kOpenNoData && probe_.signature && probe_.records == 0 && !streamFailure() &&
        declareOneRecord(*stream_, probe_)) {
        watch_ = {};
        watch_.size = stream_->size();
        status = entries_->streamOpen(handle, 0, 0, openInfo, instance_);
        holdsNoRecord_ = status == kOpenOk;
    }
    return status;
}

bool Session::judgeOpen(int32_t status, Failure *failure) {
    // What the module made of a file the system did not let it read says
    // nothing about the file.
    if (std::optional<Failure> problem = streamFailure()) {
        *failure = std::move(*problem);
        return false;
    }
    // A refused database whose structure the module followed past the end
    // of the file was most likely cut off. In the linked layout the blocks are
    // reached through links alone, and the open reads the start of every
    // block they name: one past the end is a block the file has lost, so
    // the record list, the field count or the form cannot be trusted. The
    // blocks that are there tell a cut file from a damaged header.
    const bool pastEnd = probe_.signature &&
                         (status != kOpenOk ? watch_.pastEnd > 0
                                            : !probe_.runLayout() && watch_.blockStartsPastEnd > 0);
    header_ = readHeaderFields(*stream_);
    if (pastEnd) {
        const EndJudgement judgement = judgeStructurePastEnd(*stream_, header_);
        if (judgement.verdict == EndVerdict::CutShort) {
            *failure = cutShort(watch_.size);
            return false;
        }
        if (judgement.verdict == EndVerdict::HeaderDamaged) {
            *failure = headerDamaged(judgement.why);
            return false;
        }
        status = kOpenBadStructure;
    }
    if (status == kOpenOk) return true;
    *failure = refusal(status, probe_.signature);
    return false;
}

bool Session::takeFirstRecord(const uint8_t *openInfo, Failure *failure) {
    const char *name = reinterpret_cast<const char *>(openInfo + kOpenInfoNameOffset);
    formatName_.assign(name, strnlen(name, kOpenInfoNameSize));
    // Where the first record starts: the save data right after the open.
    uint8_t save[kSaveDataSize] = {};
    entries_->getData(save, instance_);
    std::memcpy(&nextStart_, save + kSavePositionOffset, sizeof nextStart_);
    // A field count that no record can hold makes every record read on into
    // the records behind it.
    if (holdsNoRecord_) return true;
    const std::string why = fieldCountBeyondRecord(*stream_, header_, nextStart_);
    if (why.empty()) return true;
    *failure = headerDamaged(why);
    return false;
}

bool Session::startSection(Failure *failure) {
    entries_->streamSection(stream_->handle(), instance_);
    if (std::optional<Failure> problem = streamFailure()) {
        *failure = std::move(*problem);
        return false;
    }
    return true;
}

std::optional<Failure> Session::streamFailure() const {
    const std::optional<host::ReadFault> &fault = stream_->fault();
    if (!fault) return std::nullopt;
    if (fault->error != 0) {
        const std::string why = std::strerror(fault->error);
        return Failure{FailureKind::Io,
                       "cannot read it at offset " + std::to_string(fault->offset) + ": " + why,
                       why, -1, fault->error};
    }
    const std::string opened = std::to_string(stream_->dataSize());
    std::string why;
    if (const int64_t now = stream_->currentSize(); now >= 0 && now < stream_->dataSize())
        why = "it became shorter while it was read: it has " + std::to_string(now) +
              " bytes now, " + opened + " when it was opened";
    else
        why = "it became shorter while it was read: nothing could be read at offset " +
              std::to_string(fault->offset) + ", though it had " + opened +
              " bytes when it was opened";
    return Failure{FailureKind::Io, why, why, -1, 0};
}

Failure Session::pastEndInside(uint64_t number, int32_t position) const {
    const std::string record =
        "record " + std::to_string(number) + " (position " + std::to_string(position) + ")";
    if (header_.runLayout())
        return headerDamaged("reading " + record + " with its " + std::to_string(header_.fields) +
                             " fields runs past the end of the file, though its blocks "
                             "end inside it");
    return damaged("the blocks of " + record +
                       " look damaged: reading it runs past the end of the file, though its "
                       "blocks end inside it" +
                       kSalvageHint,
                   "the blocks of " + record);
}

void Session::throwStreamFailure() const { throw ReadError(std::move(*streamFailure())); }

Session::~Session() {
    if (instance_ == nullptr) return;
    if (local_ != nullptr) {
        void *hostValue = nullptr;
        entries_->localDown(local_, &hostValue);
    }
    entries_->freeProc(instance_);
}

bool Session::next(RecordView *record) {
    for (;;) {
        if (ended_) return false;
        if (holdsNoRecord_) return finish();
        startRecord();
        const uint64_t pastEndBefore = watch_.pastEnd;
        entries_->streamRead(stream_->handle(), instance_);
        checkStream();
        if (break_ != Break::Record) {
            // Looking for a record past the last one may read past the end.
            return finish();
        }
        // A record whose break did not move the position was the last of its
        // chain; the module repeats it while the header counts more records.
        if (lastDidNotMove_) {
            chainEndedEarly_ = true;
            return finish();
        }
        record->position = nextStart_;
        lastDidNotMove_ = breakPosition_ == nextStart_;
        nextStart_ = breakPosition_;
        ++recordsSeen_;
        if (watch_.pastEnd != pastEndBefore) {
            // Only a record whose blocks run to the end of the file can have
            // lost its last bytes to a cut.
            if (!recordRunsToTheEnd(*stream_, header_, record->position))
                throw Error(pastEndInside(recordsSeen_, record->position));
            cutRecords_.push_back({recordsSeen_, record->position});
            continue;
        }
        takeValues(record);
        return true;
    }
}

bool Session::finish() {
    ended_ = true;
    // Records read from a file that changed meanwhile may be of two versions.
    if (std::string change = stream_->changeSinceOpen(); !change.empty())
        throw ReadError(Failure{FailureKind::Io, change, change, -1, 0});
    return false;
}

bool Session::readAt(int32_t position, RecordView *record) {
    startRecord();
    const uint64_t pastEndBefore = watch_.pastEnd;
    entries_->streamReadRecord(stream_->handle(), position, instance_);
    checkStream();
    record->position = position;
    takeValues(record);
    return watch_.pastEnd == pastEndBefore;
}

void Session::onRead(void *context, int64_t offset, uint32_t, uint32_t) {
    auto *watch = static_cast<EndWatch *>(context);
    if (offset < watch->size) return;  // also a Read on an unpositioned stream (-1)
    ++watch->pastEnd;
    if (offset % kBlockSize == 0) ++watch->blockStartsPastEnd;
}

void Session::startRecord() {
    values_.clear();
    break_ = Break::None;
}

void Session::takeValues(RecordView *record) {
    // One value per field: those the module did not deliver are empty.
    values_.setCount(fields_.size());
    *record = values_.view(record->position);
}

int32_t Session::onSignalBreak(int32_t kind, int32_t position, void *user1, void *) {
    Session *s = sessionOf(user1);
    if (kind == kBreakRecord) {
        s->break_ = Break::Record;
        s->breakPosition_ = position;
    } else {
        s->break_ = Break::SectionEnd;
    }
    return 1;  // one record per VwStreamRead call
}

int32_t Session::onFieldText(const uint8_t *text, int32_t length, int32_t, void *user1, void *) {
    const size_t size =
        text != nullptr && length > 0 ? static_cast<size_t>(std::min(length, kPieceLength)) : 0;
    RecordBytes &values = sessionOf(user1)->values_;
    // The usual case makes no call: the room is there.
    if (!values.hasRoomFor(size)) [[unlikely]]
        return addGrowing(values, reinterpret_cast<const char *>(text), size);
    values.addValueInRoom(reinterpret_cast<const char *>(text), size);
    return 0;
}

int32_t Session::onFieldTextMore(const uint8_t *text, int32_t length, int32_t, void *user1,
                                 void *) {
    Session *s = sessionOf(user1);
    if (s->values_.count() == 0) s->values_.startValue();
    if (text != nullptr && length > 0)
        s->values_.append(reinterpret_cast<const char *>(text),
                          static_cast<size_t>(std::min(length, kPieceLength)));
    return 0;
}

int32_t Session::onBeginFieldDescs(void *user1, void *) {
    sessionOf(user1)->fields_.clear();
    return 0;
}

int32_t Session::onFieldDesc(const FieldDesc *desc, void *user1, void *) {
    Session *s = sessionOf(user1);
    RawField field;
    field.number = static_cast<int>(s->fields_.size()) + 1;
    field.name.assign(desc->name, strnlen(desc->name, kFieldDescNameCapacity));
    field.width = desc->width;
    s->fields_.push_back(std::move(field));
    return 0;
}

int32_t Session::onEndFieldDescs(void *, void *) { return 0; }

}  // namespace fcd
