// Table-driven CRC-16, CRC-32 and CRC-64 of buffers and streams. Each
// function states its start value and final step: several are not the
// catalogue variant their width suggests, and a stored or sent checksum must
// be reproduced bit for bit, so none of them may be "corrected".
//
// Argument orders differ between the functions (Crc32* take the register
// first, Crc64Update last); they are kept as callers know them.
//
// All functions are pure and may run on any number of threads at once; the
// tables are compile-time constants. Long runs use carry-less
// multiplication where the processor has it (CrcPath below).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "rtl/streams.h"

namespace runtime {

using TCRC32Table = std::array<std::uint32_t, 256>;
using PCRC32Table = const TCRC32Table*;

// One byte into a CRC-16 register (reflected polynomial 0x8408).
std::uint16_t Crc16Update(std::uint8_t value, std::uint16_t crc);

// CRC-16/MCRF4XX: starts at 0xFFFF, no final XOR. Count <= 0 answers 0xFFFF.
std::uint16_t Crc16(const void* buffer, std::int32_t count);

// The byte-wise CRC-32 table (reflected polynomial 0xEDB88320).
PCRC32Table GetCrc32Table();

// The reflected CRC-32 register advanced over `count` bytes, without
// inversion on entry or exit: Crc32Update(0, "123456789") is 0x2DFD2D88.
// Count <= 0 answers `crc`.
std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::int32_t count);

// Crc32Update, except that a null buffer answers `crc` unchanged.
std::uint32_t Crc32UpdateChecked(std::uint32_t crc, const void* buffer, std::int32_t count);

// The standard CRC-32 (ISO-HDLC) when `crc` is 0; passing a previous result
// continues it: ~Crc32Update(~crc, buffer, count).
std::uint32_t Crc32(std::uint32_t crc, const void* buffer, std::int32_t count);

// The reflected CRC-64 (ECMA-182 polynomial) register advanced over `count`
// bytes, in place.
void Crc64Update(const void* buffer, std::uint32_t count, std::uint64_t& crc);

// CRC-64/XZ without its final inversion: starts at all ones, no final XOR.
std::uint64_t Crc64(const void* buffer, std::uint32_t count);

// Crc64 over `count` bytes read from the stream's position in chunks of
// `chunk_size` bytes; a negative count stands for the stream's whole size
// (not the part after the position). The position ends after the last byte
// read.
// RAISES: rtl::EReadError when the stream holds fewer bytes;
//         rtl::Exception when chunk_size is 0 and bytes are to be read.
std::uint64_t Crc64OfStream(rtl::Stream& stream, std::int32_t count, std::uint32_t chunk_size);

// Crc32Update with start value 0 over the whole stream content from
// position 0; the stream's position is left where it was.
// RAISES: rtl::EReadError when the stream delivers fewer bytes than its size.
std::uint32_t StreamCrc32(rtl::Stream& stream);

// How long runs are computed: byte tables, or carry-less multiplication
// folding 128, 256 or 512 bits at a time. The fastest path the processor
// has is chosen on first use; all give the same answers.
enum class CrcPath { kTables, kClmul128, kClmul256, kClmul512 };

// Whether this processor (and its operating system) runs the path.
bool CrcPathAvailable(CrcPath path);
// The path now in use for CRC-16, CRC-32 and CRC-64.
CrcPath CrcActivePath();
// Tests and benchmarks pin one available path, or go back to the fastest
// with std::nullopt (process-wide; not for use while other threads
// compute CRCs). An unavailable path is ignored.
void CrcForcePathForTesting(std::optional<CrcPath> path);

}  // namespace runtime
