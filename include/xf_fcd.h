/* xf_fcd.h - the interface between a viewing/conversion host and the
 * "First Choice (Database)" reader module libxf_fcd.so.
 *
 * Plain C ABI (x86-64 SysV). A host needs nothing but this header: the
 * entry points, the services the module imports from the host libraries,
 * the output routine signatures and ids, and the layouts of the records
 * exchanged through memory. */
#ifndef XF_FCD_H
#define XF_FCD_H

#include <stddef.h>
#include <stdint.h>

/* The module builds with XF_FCD_API set to export its entry points and data;
 * a host leaves it empty. */
#ifndef XF_FCD_API
#define XF_FCD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FcdInstance FcdInstance; /* opaque to the host */
typedef struct FcdLocal FcdLocal;       /* opaque to the host */
typedef void (*SoRoutine)(void);        /* a routine's address, stored by id */

/* A table of stream operations; each receives the HostIo itself first. */
typedef struct HostIo HostIo;
struct HostIo {
    int32_t (*close)(HostIo *io); /* entry 0, unused */
    int32_t (*read)(HostIo *io, uint8_t *buffer, uint32_t count, uint32_t *got); /* entry 1 */
    int32_t (*write)(HostIo *io, const uint8_t *buffer, uint32_t count,
                     uint32_t *put);                           /* entry 2, unused */
    int32_t (*seek)(HostIo *io, int32_t mode, int32_t offset); /* entry 3 */
    int32_t (*tell)(HostIo *io, uint32_t *offset);             /* entry 4, unused */
};
typedef struct HostStreamRecord {
    void *hostPrivate[3];
    HostIo *io;
} HostStreamRecord;
typedef HostStreamRecord *HostStream; /* its fourth pointer-sized field is the HostIo */

/* Host services, imported by name from libhost_core.so and libhost_util.so. */
typedef void *HostHandle;
HostHandle SYSNativeAlloc(uint32_t size);
void *SYSNativeLock(HostHandle handle);
int32_t SYSNativeUnlock(HostHandle handle);
int32_t SYSNativeFree(HostHandle handle);
int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size);

/* Host global option that sizes the module-local buffer, in units of 1024 bytes. */
enum { kLocalBufferOption = 112 };

/* Field description handed to SoFieldDesc: 68 bytes, native byte order. */
enum {
    kFieldDescSize = 68,
    kFieldDescNameCapacity = 40, /* up to 39 characters and a zero byte */
    kFieldDescSizeOffset = 0,
    kFieldDescWidthOffset = 4,
    kFieldDescNameOffset = 8,
    kFieldDescKindOffset = 48, /* always 12 */
    kFieldDescZeroOffset = 52, /* 12 zero bytes */
    kFieldDescFlagOffset = 64  /* always 1 */
};
typedef struct FieldDesc FieldDesc;
struct FieldDesc {
    uint32_t size;  /* 68 */
    uint32_t width; /* display width, 0 to 255 */
    char name[kFieldDescNameCapacity];
    int32_t kind; /* 12 */
    uint8_t zero[12];
    int32_t flag; /* 1 */
};

/* Output routine ids and signatures. user1 and user2 (VwSetUser) always come last. */
enum {
    kSoSignalBreak = 5,
    kSoFieldText = 10,
    kSoFieldTextMore = 11,
    kSoBeginFieldDescs = 13,
    kSoFieldDesc = 15,
    kSoEndFieldDescs = 17,
    kSoSectionKind = 18,
    kSoDayOrigin = 99
};
typedef int32_t (*SoSignalBreakFn)(int32_t kind, int32_t position, void *user1,
                                   void *user2); /* id 5 */
typedef int32_t (*SoFieldTextFn)(const uint8_t *text, int32_t length, int32_t more, void *user1,
                                 void *user2);                                     /* ids 10, 11 */
typedef int32_t (*SoNoArgFn)(void *user1, void *user2);                            /* ids 13, 17 */
typedef int32_t (*SoFieldDescFn)(const FieldDesc *desc, void *user1, void *user2); /* id 15 */
typedef int32_t (*SoSectionKindFn)(int32_t a, int32_t b, int32_t c, void *user1,
                                   void *user2); /* id 18 */
typedef int32_t (*SoDayOriginFn)(int32_t a, int32_t b, int32_t c, int32_t d, void *user1,
                                 void *user2); /* id 99 */

/* Break kinds, the first argument of SoSignalBreak. */
enum { kBreakSectionEnd = 2, kBreakRecord = 5 };

/* VwStreamOpen results. */
enum { kOpenOk = 0, kOpenBadStructure = 9, kOpenNoData = 10 };

/* The host's OpenInfo record: the open writes these two fields and nothing else. */
enum {
    kOpenInfoFlagsOffset = 4, /* 32-bit 0x00010100 */
    kOpenInfoFlagsValue = 0x00010100,
    kOpenInfoNameOffset = 24, /* the format name and its zero byte, 24 bytes */
    kOpenInfoNameSize = 24,
    kOpenInfoMinimumSize = kOpenInfoNameOffset + kOpenInfoNameSize
};

/* Save data copied by VwGetData / VwSetData: 8 bytes, native byte order. */
enum {
    kSaveDataSize = 8,
    kSavePositionOffset = 0,    /* signed 32-bit file offset of the next record read */
    kSaveRecordsReadOffset = 4, /* signed 16-bit records streamed */
    kSaveReservedOffset = 6     /* two reserved bytes */
};

/* Entry table: 36 pointer-sized slots filled by VwGetRtns. */
enum {
    kEntryTableSlots = 36,
    kSlotStreamOpen = 0,
    kSlotStreamSection = 1,
    kSlotStreamRead = 2,
    kSlotStreamTell = 3,
    kSlotStreamSeek = 4,
    kSlotGetInfo = 5,
    kSlotGetData = 6,
    kSlotSetData = 7,
    kSlotLocalUp = 8,
    kSlotLocalDown = 9,
    kSlotAllocProc = 10,
    kSlotFreeProc = 11,
    kSlotSetUser = 12,
    kSlotSetSoRtn = 13,
    kSlotStreamClose = 14,
    kSlotStreamReadRecord = 17,
    kSlotDoSpecial = 18
};

/* VwGetInfo ids that have a meaning. The ids 3 to 6, 10, 11 and 13 are
 * answered too, with fixed values that the host expects and the module
 * gives no meaning. */
enum {
    kInfoSaveDataSize = 1,
    kInfoPrivateSize = 2,
    kInfoFilterId = 7,
    kInfoBuildDate = 8,
    kInfoBuildTime = 9,
    kInfoMagic = 12
};

/* Identity record exported as VwFcdOverlayId: 36 bytes. */
typedef struct FcdOverlayId {
    uint16_t filterId; /* 1214 */
    uint8_t marker;    /* 122 */
    char formatName[33];
} FcdOverlayId;
enum { kFcdFilterId = 1214 };

XF_FCD_API void VwGetRtns(void **table, uint16_t version);
XF_FCD_API int32_t VwGetInfo(void *answer, uint16_t id);
XF_FCD_API FcdInstance *VwAllocProc(void);
XF_FCD_API void VwFreeProc(FcdInstance *instance);
XF_FCD_API void VwGetData(void *save, FcdInstance *instance);
XF_FCD_API void VwSetData(const void *save, FcdInstance *instance);
XF_FCD_API void VwSetSoRtn(uint16_t id, SoRoutine routine, FcdInstance *instance);
XF_FCD_API void VwSetUser(void *user1, void *user2, FcdInstance *instance);
XF_FCD_API void VwLocalUp(void *hostValue, FcdLocal **place, FcdInstance *instance);
XF_FCD_API void VwLocalDown(FcdLocal *local, void **place);
XF_FCD_API int32_t VwStreamOpen(HostStream stream, int32_t unused1, int32_t unused2, void *openInfo,
                                FcdInstance *instance);
XF_FCD_API int32_t VwStreamSection(HostStream stream, FcdInstance *instance);
XF_FCD_API uint8_t VwStreamRead(HostStream stream, FcdInstance *instance);
XF_FCD_API int32_t VwStreamReadRecord(HostStream stream, int32_t position,
                                      FcdInstance *instance); /* the 16-bit answer, sign-extended */
XF_FCD_API int32_t VwStreamTell(HostStream stream, FcdInstance *instance);
XF_FCD_API int32_t VwStreamSeek(HostStream stream, FcdInstance *instance);
XF_FCD_API void VwStreamClose(void);
XF_FCD_API int32_t VwDoSpecial(void);
XF_FCD_API void VwGetSectionData(void);
XF_FCD_API void VwSetSectionData(void);
XF_FCD_API void SODummy(void);

XF_FCD_API extern const FcdOverlayId VwFcdOverlayId;
XF_FCD_API extern const char *const version; /* points at a NUL; the marker text follows it */

/* Function pointer types of the entry table slots, for hosts that call through it. */
typedef void (*VwGetRtnsFn)(void **, uint16_t);
typedef int32_t (*VwGetInfoFn)(void *, uint16_t);
typedef FcdInstance *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FcdInstance *);
typedef void (*VwGetDataFn)(void *, FcdInstance *);
typedef void (*VwSetDataFn)(const void *, FcdInstance *);
typedef void (*VwSetSoRtnFn)(uint16_t, SoRoutine, FcdInstance *);
typedef void (*VwSetUserFn)(void *, void *, FcdInstance *);
typedef void (*VwLocalUpFn)(void *, FcdLocal **, FcdInstance *);
typedef void (*VwLocalDownFn)(FcdLocal *, void **);
typedef int32_t (*VwStreamOpenFn)(HostStream, int32_t, int32_t, void *, FcdInstance *);
typedef int32_t (*VwStreamSectionFn)(HostStream, FcdInstance *);
typedef uint8_t (*VwStreamReadFn)(HostStream, FcdInstance *);
typedef int32_t (*VwStreamReadRecordFn)(HostStream, int32_t, FcdInstance *);
typedef int32_t (*VwStreamTellFn)(HostStream, FcdInstance *);
typedef int32_t (*VwStreamSeekFn)(HostStream, FcdInstance *);
typedef void (*VwStreamCloseFn)(void);
typedef int32_t (*VwDoSpecialFn)(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(FieldDesc) == kFieldDescSize, "FieldDesc is 68 bytes");
static_assert(offsetof(FieldDesc, width) == kFieldDescWidthOffset, "FieldDesc width");
static_assert(offsetof(FieldDesc, name) == kFieldDescNameOffset, "FieldDesc name");
static_assert(offsetof(FieldDesc, kind) == kFieldDescKindOffset, "FieldDesc kind");
static_assert(offsetof(FieldDesc, zero) == kFieldDescZeroOffset, "FieldDesc zero");
static_assert(offsetof(FieldDesc, flag) == kFieldDescFlagOffset, "FieldDesc flag");
static_assert(sizeof(FcdOverlayId) == 36, "VwFcdOverlayId is 36 bytes");
static_assert(sizeof(HostStreamRecord) == 4 * sizeof(void *), "HostStream: io is the fourth field");
#else
_Static_assert(sizeof(FieldDesc) == kFieldDescSize, "FieldDesc is 68 bytes");
_Static_assert(sizeof(FcdOverlayId) == 36, "VwFcdOverlayId is 36 bytes");
#endif

#endif /* XF_FCD_H */
