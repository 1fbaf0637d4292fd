#include "reading/session.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fcd {

namespace {

constexpr const char *kModuleName = "libxf_fcd.so";
#ifndef FCD_INSTALL_LIBDIR
#define FCD_INSTALL_LIBDIR "lib"
#endif

std::string executableDir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir;
}

Session *sessionOf(void *user1) { return static_cast<Session *>(user1); }

// A value added where the record's buffers must grow first; 0, as an
// output routine answers.
[[gnu::noinline]] int32_t addGrowing(RecordBytes &values, const char *data, size_t size) {
    values.addValue(data, size);
    return 0;
}

// What the host reads of the header itself: whether the signature is there
// (bytes 8 to 16), and the version byte after it ('3' marks the run layout,
// anything else the linked one).
struct HeaderProbe {
    bool signature = false;
    bool runLayout = false;
    uint16_t records = 0;   // the record count at offset 6
    int16_t lastBlock = 0;  // run layout: the last block, at offset 2
};

// Up to `count` bytes from `offset` through the stream's own Read.
size_t readBytes(HostStream stream, int32_t offset, uint8_t *into, size_t count) {
    if (stream->io->seek(stream->io, 0, offset) != 0) return 0;
    size_t done = 0;
    while (done < count) {
        uint32_t got = 0;
        uint32_t ask = static_cast<uint32_t>(std::min<size_t>(count - done, 512));
        if (stream->io->read(stream->io, into + done, ask, &got) != 0 || got == 0) break;
        done += got;
    }
    return done;
}

HeaderProbe probeHeader(HostStream stream) {
    uint8_t bytes[kHeaderVersion + 1] = {};
    HeaderProbe probe;
    if (readBytes(stream, 0, bytes, sizeof bytes) != sizeof bytes) return probe;
    probe.signature = std::memcmp(bytes + kHeaderSignature, kSignature, kSignatureLength) == 0;
    probe.runLayout = bytes[kHeaderVersion] == kVersionRunLayout;
    probe.records =
        static_cast<uint16_t>(bytes[kHeaderRecordCount] | bytes[kHeaderRecordCount + 1] << 8);
    probe.lastBlock =
        static_cast<int16_t>(bytes[kHeaderHighestBlock] | bytes[kHeaderHighestBlock + 1] << 8);
    return probe;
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
bool declareOneRecord(host::Stream &stream, const HeaderProbe &header) {
    std::vector<host::Patch> patches{word(6, 1)};
    if (!header.runLayout) {
        patches.push_back(word(2, 0xFFFF));
        stream.setPatches(std::move(patches), stream.dataSize());
        return true;
    }
    const int block = std::max(kFirstRunBlock, header.lastBlock + 1);
    if (block > INT16_MAX) return false;
    patches.push_back(word(2, static_cast<uint16_t>(block)));
    host::Patch start{int64_t{block} * 128, std::vector<uint8_t>(128, 0)};
    start.bytes[0] = 0x81;
    start.bytes[2] = 1;  // a run of one block
    patches.push_back(std::move(start));
    stream.setPatches(std::move(patches), int64_t{block + 1} * 128);
    return true;
}

constexpr const char *kSalvageHint = "; --salvage recovers the records that are still there";

std::string headerDamagedReason(const std::string &why) {
    return "the header looks damaged: " + why + kSalvageHint;
}

std::string cutShortReason(int64_t size) {
    return "the file seems to be cut short: it ends after " + std::to_string(size) +
           " bytes, but its block structure goes on past that" + kSalvageHint;
}

}  // namespace

std::unique_ptr<host::Module> loadModule(const std::string &explicitPath, std::string *error) {
    std::string chosen = explicitPath;
    if (chosen.empty()) {
        if (const char *env = std::getenv("FCD_MODULE"); env != nullptr && *env != '\0')
            chosen = env;
    }
    if (!chosen.empty()) {
        std::string why;
        auto module = host::Module::load(chosen, &why);
        if (!module) *error = "cannot load the reader module " + chosen + ": " + why;
        return module;
    }
    const std::string dir = executableDir();
    std::string tried;
    // Beside fcd, in the installed private folder lib/xf_fcd/ (the module
    // with its host libraries), and in the build tree's lib/.
    std::vector<std::string> candidates{dir + "/" + kModuleName,
                                        dir + "/../" FCD_INSTALL_LIBDIR "/xf_fcd/" + kModuleName,
                                        dir + "/../lib/" + kModuleName};
    if (std::string(FCD_INSTALL_LIBDIR) != "lib")
        candidates.push_back(dir + "/../" FCD_INSTALL_LIBDIR "/" + kModuleName);
    for (const std::string &candidate : candidates) {
        if (access(candidate.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + candidate;
            continue;
        }
        std::string why;
        auto module = host::Module::load(candidate, &why);
        if (!module) *error = "cannot load the reader module " + candidate + ": " + why;
        return module;
    }
    *error = "cannot find the reader module " + std::string(kModuleName) + " (looked for " + tried +
             "; name it with --module or FCD_MODULE)";
    return nullptr;
}

std::unique_ptr<Session> Session::open(const host::ModuleEntries &entries, const std::string &path,
                                       OpenResult *result) {
    return open(entries, path, result, host::StreamOptions{});
}

std::unique_ptr<Session> Session::open(const host::ModuleEntries &entries, const std::string &path,
                                       OpenResult *result, const host::StreamOptions &faults) {
    std::unique_ptr<Session> session(new Session);
    session->path_ = path;
    std::string why;
    session->stream_ = host::Stream::openFile(path, &why);
    if (!session->stream_) {
        *result = {OpenStatus::Unreadable, "cannot read it: " + why};
        return nullptr;
    }
    session->stream_->setOptions(faults);
    return start(std::move(session), entries, result);
}

std::unique_ptr<Session> Session::openBytes(const host::ModuleEntries &entries,
                                            const std::string &name, std::vector<uint8_t> bytes,
                                            OpenResult *result) {
    std::unique_ptr<Session> session(new Session);
    session->path_ = name;
    session->stream_ = host::Stream::overBytes(std::move(bytes));
    return start(std::move(session), entries, result);
}

std::unique_ptr<Session> Session::start(std::unique_ptr<Session> session,
                                        const host::ModuleEntries &entries, OpenResult *result) {
    session->entries_ = &entries;
    const host::ModuleEntries &e = entries;
    session->instance_ = e.allocProc();
    if (session->instance_ == nullptr) {
        *result = {OpenStatus::OutOfMemory, "the module could not make an instance for it"};
        return nullptr;
    }
    // The local record may come back null; nothing the tool uses depends on it.
    e.localUp(session.get(), &session->local_, session->instance_);
    auto routine = [&](uint16_t id, auto fn) {
        e.setSoRtn(id, reinterpret_cast<SoRoutine>(fn), session->instance_);
    };
    routine(kSoSignalBreak, &Session::onSignalBreak);
    routine(kSoFieldText, &Session::onFieldText);
    routine(kSoFieldTextMore, &Session::onFieldTextMore);
    routine(kSoBeginFieldDescs, &Session::onBeginFieldDescs);
    routine(kSoFieldDesc, &Session::onFieldDesc);
    routine(kSoEndFieldDescs, &Session::onEndFieldDescs);
    e.setUser(session.get(), nullptr, session->instance_);

    alignas(8) uint8_t openInfo[64] = {};
    HostStream handle = session->stream_->handle();
    const HeaderProbe header = probeHeader(handle);
    session->fileSize_ = session->stream_->size();
    session->watch_.size = session->stream_->size();
    session->stream_->setReadObserver(&Session::onRead, &session->watch_);
    int32_t status = e.streamOpen(handle, 0, 0, openInfo, session->instance_);
    if (status == kOpenNoData && header.signature && header.records == 0 &&
        session->streamProblem().empty() && declareOneRecord(*session->stream_, header)) {
        session->watch_ = {};
        session->watch_.size = session->stream_->size();
        status = e.streamOpen(handle, 0, 0, openInfo, session->instance_);
        session->holdsNoRecord_ = status == kOpenOk;
    }
    // What the module made of a file the system did not let it read says
    // nothing about the file.
    if (std::string problem = session->streamProblem(); !problem.empty()) {
        *result = {OpenStatus::Unreadable, problem};
        return nullptr;
    }
    // A refused database whose structure the module followed past the end
    // of the file was most likely cut off. In the linked layout the blocks are
    // reached through links alone, and the open reads the start of every
    // block they name: one past the end is a block the file has lost, so
    // the record list, the field count or the form cannot be trusted. The
    // blocks that are there tell a cut file from a damaged header.
    const bool pastEnd =
        header.signature &&
        (status != kOpenOk ? session->watch_.pastEnd > 0
                           : !header.runLayout && session->watch_.blockStartsPastEnd > 0);
    session->header_ = readHeaderFields(*session->stream_);
    if (pastEnd) {
        const EndJudgement judgement = judgeStructurePastEnd(*session->stream_, session->header_);
        if (judgement.verdict == EndVerdict::CutShort) {
            *result = {OpenStatus::CutShort, cutShortReason(session->watch_.size)};
            return nullptr;
        }
        if (judgement.verdict == EndVerdict::HeaderDamaged) {
            *result = {OpenStatus::HeaderDamaged, headerDamagedReason(judgement.why)};
            return nullptr;
        }
        status = kOpenBadStructure;
    }
    if (status != kOpenOk) {
        if (status == kOpenNoData)
            *result = {OpenStatus::NoData,
                       "no data: the file declares no records or names a block it does not hold"};
        else if (header.signature)
            *result = {OpenStatus::Damaged,
                       std::string("its block structure is damaged") + kSalvageHint};
        else
            *result = {
                OpenStatus::NotThisFormat,
                "not a First Choice database (or one whose header is damaged: try --salvage)"};
        return nullptr;
    }
    const char *name = reinterpret_cast<const char *>(openInfo + kOpenInfoNameOffset);
    session->formatName_.assign(name, strnlen(name, kOpenInfoNameSize));

    // Where the first record starts: the save data right after the open.
    uint8_t save[kSaveDataSize] = {};
    e.getData(save, session->instance_);
    std::memcpy(&session->nextStart_, save + kSavePositionOffset, sizeof session->nextStart_);
    // A field count that no record can hold makes every record read on into
    // the records behind it.
    if (!session->holdsNoRecord_) {
        const std::string why =
            fieldCountBeyondRecord(*session->stream_, session->header_, session->nextStart_);
        if (!why.empty()) {
            *result = {OpenStatus::HeaderDamaged, headerDamagedReason(why)};
            return nullptr;
        }
    }

    e.streamSection(handle, session->instance_);
    if (std::string problem = session->streamProblem(); !problem.empty()) {
        *result = {OpenStatus::Unreadable, problem};
        return nullptr;
    }
    *result = {OpenStatus::Ok, {}};
    return session;
}

std::string Session::streamProblem() const {
    const std::optional<host::ReadFault> &fault = stream_->fault();
    if (!fault) return {};
    if (fault->error != 0)
        return "cannot read it at offset " + std::to_string(fault->offset) + ": " +
               std::strerror(fault->error);
    const std::string opened = std::to_string(stream_->dataSize());
    if (const int64_t now = stream_->currentSize(); now >= 0 && now < stream_->dataSize())
        return "it became shorter while it was read: it has " + std::to_string(now) +
               " bytes now, " + opened + " when it was opened";
    return "it became shorter while it was read: nothing could be read at offset " +
           std::to_string(fault->offset) + ", though it had " + opened +
           " bytes when it was opened";
}

std::string Session::pastEndInsideReason(uint64_t number, int32_t position) const {
    const std::string record =
        "record " + std::to_string(number) + " (position " + std::to_string(position) + ")";
    if (header_.runLayout())
        return headerDamagedReason("reading " + record + " with its " +
                                   std::to_string(header_.fields) +
                                   " fields runs past the end of the file, though its blocks "
                                   "end inside it");
    return "the blocks of " + record +
           " look damaged: reading it runs past the end of the file, though its blocks end "
           "inside it" +
           kSalvageHint;
}

void Session::checkStream() const {
    if (std::string problem = streamProblem(); !problem.empty()) throw ReadError(problem);
}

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
                throw Error(pastEndInsideReason(recordsSeen_, record->position));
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
    if (std::string change = stream_->changeSinceOpen(); !change.empty()) throw ReadError(change);
    return false;
}

bool Session::next(Record *record) {
    RecordView view;
    if (!next(&view)) return false;
    copyValues(view, record);
    return true;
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

void Session::copyValues(const RecordView &view, Record *record) {
    record->position = view.position;
    record->values.resize(view.count);
    for (size_t i = 0; i < view.count; ++i) record->values[i].assign(view.value(i));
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
    Field field;
    field.number = static_cast<int>(s->fields_.size()) + 1;
    field.name.assign(desc->name, strnlen(desc->name, kFieldDescNameCapacity));
    field.width = desc->width;
    s->fields_.push_back(std::move(field));
    return 0;
}

int32_t Session::onEndFieldDescs(void *, void *) { return 0; }

}  // namespace fcd
