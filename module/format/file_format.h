// The database file format: every fact about its bytes that more than one
// reader or writer of it needs, and nothing else. The module, the writer,
// salvage and fcd all take them from here.
#pragma once

#include <cstdint>

// ---- Blocks ---------------------------------------------------------------
// The file is a sequence of 128-byte blocks; block b starts at b * 128.
inline constexpr int kBlockShift = 7;
inline constexpr int kBlockSize = 1 << kBlockShift;
inline constexpr int kBlockOffsetMask = kBlockSize - 1;
// Block numbers are signed 16-bit; -1 (0xFFFF in the file) names no block.
inline constexpr int16_t kNoBlock = -1;
inline constexpr uint16_t kNoBlockWord = 0xFFFF;
inline constexpr int kLargestBlockNumber = 32767;
inline constexpr int kBlockNumbers = kLargestBlockNumber + 1;
// The largest file the block numbers can reach.
inline constexpr int64_t kLargestFileSize = int64_t{kBlockNumbers} * kBlockSize;

// Block types, the first byte of each run-layout block.
inline constexpr uint8_t kBlockRecordStart = 0x81;
inline constexpr uint8_t kBlockFormStart = 0x82;
inline constexpr uint8_t kBlockSpecStart = 0x83;
inline constexpr uint8_t kBlockRecordCont = 0x01;
inline constexpr uint8_t kBlockFormCont = 0x02;
inline constexpr uint8_t kBlockSpecCont = 0x03;

// Where content starts in a block, after the block's own bytes: the type
// and continuation count (run layout) or the link and the next record's
// number (linked layout).
inline constexpr int kContentStartRecord = 4;  // a record's or the spec run's first block
inline constexpr int kContentStartForm = 8;    // the form's first block
inline constexpr int kContentStartCont = 2;    // every further block

// Run layout: blocks 0 to 7 hold the header and zeros; objects start at 8.
inline constexpr int kFirstRunBlock = 8;

// ---- Header (block 0) -----------------------------------------------------
inline constexpr int kHeaderFormBlock = 0;
// Run layout: the number of the file's last block. Linked layout: the
// first record's first block.
inline constexpr int kHeaderHighestBlock = 2;
inline constexpr int kHeaderFirstRecordBlock = 2;
inline constexpr int kHeaderRecordCount = 6;
inline constexpr int kHeaderSignature = 8;
inline constexpr int kHeaderVersion = 17;
inline constexpr int kHeaderFieldCount = 22;  // run layout
inline constexpr int kHeaderSpecBlock = 32;   // run layout; -1 when there is none

inline constexpr uint8_t kSignature[] = {0x0C, 'G', 'E', 'R', 'B', 'I', 'L', 'D', 'B'};
inline constexpr int kSignatureLength = sizeof kSignature;

// Version byte: '3' selects the run layout, any other value the linked
// layout; '2' is the one writers put there.
inline constexpr uint8_t kVersionRunLayout = '3';
inline constexpr uint8_t kVersionLinkedLayout = '2';

// ---- Text items ------------------------------------------------------------
// A plain carriage return ends a line inside a text item; in the run layout
// it costs two length units.
inline constexpr uint8_t kCarriageReturn = 0x0D;

// A byte of 0x80 or more starts an attributed character; unless its flags
// keep the byte, the character is the byte's low seven bits.
inline constexpr uint8_t kAttributedCharacterBits = 0x7F;

// Flags of an attributed character, and the extra byte's bit.
inline constexpr uint8_t kAttrKeepByte = 0x08;
inline constexpr uint8_t kAttrLabel = 0x10;
inline constexpr uint8_t kAttrExtraByte = 0x40;
inline constexpr uint8_t kExtraNoLabel = 0x01;

// ---- Limits ----------------------------------------------------------------
// Field counts are signed 16-bit.
inline constexpr int kLargestFieldCount = 32767;
// Values reach the host in pieces of at most this many bytes.
inline constexpr int kPieceLength = 128;
