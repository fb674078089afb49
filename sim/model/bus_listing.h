// The bus listing: one line per bus transaction, the same text in every
// bench's trace and in the driver tests' expected lists.
//
//   W A0 93            a write of these bytes (command byte first)
//   R B4 2 -> 34 12    a read of 2 bytes after command byte B4, and what came back
//
// A bench appends its own outcome words (NACK, FAULT EIO, ...) after these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::listing {

// "A0 93": upper-case hex, one space between bytes.
std::string hex(const uint8_t *bytes, size_t n);
inline std::string hex(uint8_t byte) { return hex(&byte, 1); }

// "W A0 93".
std::string write(const uint8_t *bytes, size_t n);

// "R B4 2": the read before its outcome is known.
std::string read(uint8_t cmd, size_t n);

// "R B4 2 -> 34 12".
std::string read(uint8_t cmd, const uint8_t *data, size_t n);

// " -> 34 12": what a read returned, for a line begun with read(cmd, n).
std::string result(const uint8_t *data, size_t n);

} // namespace sim::listing
