// One open database: a module instance driven through the entry table,
// from VwAllocProc to VwFreeProc. Everything the module hands over during
// a call (field names, value pieces) is copied before the call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "format/file_format.h"
#include "loader/module_loader.h"
#include "reading/record_view.h"
#include "reading/structure_check.h"
#include "stream/host_stream.h"

namespace fcd {

// A field as the module describes it.
struct RawField {
    int number = 0;    // 1-based, in file order
    std::string name;  // the module's 8-bit characters, unconverted
    uint32_t width = 0;
};

// A record that the module read partly from past the end of the file:
// its values hold bytes the file does not have, so it is not delivered.
struct CutRecord {
    uint64_t number = 0;   // 1-based, in the order of the stream
    int32_t position = 0;  // where reading it starts
};

class Session {
public:
    // Null with the failure in *failure when the file cannot be read or
    // the module does not take it.
    static std::unique_ptr<Session> open(const host::ModuleEntries &entries,
                                         const std::string &path, Failure *failure,
                                         const host::StreamOptions &faults = {});
    // The same over bytes in memory (a repaired image); `name` is the file
    // they stand for, in messages.
    static std::unique_ptr<Session> openBytes(const host::ModuleEntries &entries,
                                              const std::string &name, std::vector<uint8_t> bytes,
                                              Failure *failure);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::string &path() const { return path_; }
    const std::string &formatName() const { return formatName_; }
    int64_t fileSize() const { return fileSize_; }
    const std::vector<RawField> &fields() const { return fields_; }
    // The number of records the header declares.
    uint64_t declaredRecords() const { return holdsNoRecord_ ? 0 : header_.records; }

    // The next record in file order that the module read from the file's
    // own bytes; false once the section has ended. Records that reached
    // past the end of the file are passed over and listed in cutRecords().
    // The view holds until the session reads another record. Throws
    // ReadError when the system fails a read of the file, or when the file
    // changed while it was read.
    bool next(RecordView *record);
    const std::vector<CutRecord> &cutRecords() const { return cutRecords_; }
    // True when reading stopped because the record chain ended before the
    // record count did (the module would repeat the last record).
    bool chainEndedEarly() const { return chainEndedEarly_; }

    // Re-reads the one record that starts at `position`; false when reading
    // it reached past the end of the file. Throws ReadError as next() does.
    bool readAt(int32_t position, RecordView *record);

    Layout layout() const { return header_.runLayout() ? Layout::Run : Layout::Linked; }

private:
    Session() = default;
    // The phases of an open, each false with *failure set when the file
    // is not to be read.
    static std::unique_ptr<Session> start(std::unique_ptr<Session> session,
                                          const host::ModuleEntries &entries, Failure *failure);
    bool makeInstance(Failure *failure);
    int32_t openStream(uint8_t *openInfo);
    bool judgeOpen(int32_t status, Failure *failure);
    bool takeFirstRecord(const uint8_t *openInfo, Failure *failure);
    bool startSection(Failure *failure);

    enum class Break { None, Record, SectionEnd };

    static int32_t onSignalBreak(int32_t kind, int32_t position, void *user1, void *user2);
    static int32_t onFieldText(const uint8_t *text, int32_t length, int32_t more, void *user1,
                               void *user2);
    static int32_t onFieldTextMore(const uint8_t *text, int32_t length, int32_t more, void *user1,
                                   void *user2);
    static int32_t onBeginFieldDescs(void *user1, void *user2);
    static int32_t onFieldDesc(const FieldDesc *desc, void *user1, void *user2);
    static int32_t onEndFieldDescs(void *user1, void *user2);

    // Throws ReadError when the stream met a failure of the system; checked
    // after every record, so the usual case is a test inline.
    void checkStream() const {
        if (stream_->fault()) [[unlikely]]
            throwStreamFailure();
    }
    [[noreturn]] void throwStreamFailure() const;
    // Why a record that read past the end of the file while its blocks end
    // inside it cannot be read.
    Failure pastEndInside(uint64_t number, int32_t position) const;
    // Why the file cannot be read as it was opened; none when it can.
    std::optional<Failure> streamFailure() const;
    // The end of the records: false, or ReadError when the file changed.
    bool finish();
    void startRecord();
    void takeValues(RecordView *record);

    // Every Read the module makes is watched for one that starts at or past
    // the end of the file: the module then takes bytes the file does not
    // have (each one reads as 0xFF).
    struct EndWatch {
        int64_t size = 0;
        uint64_t pastEnd = 0;             // Reads at or past the end
        uint64_t blockStartsPastEnd = 0;  // of which at the start of a block
    };
    static void onRead(void *context, int64_t offset, uint32_t asked, uint32_t got);

    const host::ModuleEntries *entries_ = nullptr;
    std::unique_ptr<host::Stream> stream_;
    FcdInstance *instance_ = nullptr;
    FcdLocal *local_ = nullptr;
    std::string path_;
    std::string formatName_;
    std::vector<RawField> fields_;

    // Filled by the output routines during one call, and reused.
    RecordBytes values_;
    Break break_ = Break::None;
    int32_t breakPosition_ = 0;

    EndWatch watch_;
    HeaderFields probe_;    // the header before the open
    HeaderFields header_;   // as the module was answered it, once open
    int64_t fileSize_ = 0;  // of the file as it is, before anything read it in memory
    std::vector<CutRecord> cutRecords_;
    uint64_t recordsSeen_ = 0;

    int32_t nextStart_ = 0;  // where the next record of the stream starts
    bool ended_ = false;
    bool holdsNoRecord_ = false;  // the header declares none
    bool chainEndedEarly_ = false;
    bool lastDidNotMove_ = false;
};

}  // namespace fcd
