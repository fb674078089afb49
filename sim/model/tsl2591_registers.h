// The TSL2591's register map and command byte as the sensor model decodes
// them, with the datasheet's mnemonics. One constant per field; the model
// and everything that reads the bus through its eyes take them from here.
#pragma once

#include <cstdint>

namespace sim::tsl2591_registers {

// Register indexes.
constexpr uint8_t ENABLE = 0x00;
constexpr uint8_t CONTROL = 0x01;
constexpr uint8_t AILTL = 0x04;
constexpr uint8_t NPAIHTH = 0x0B;
constexpr uint8_t PERSIST = 0x0C;
constexpr uint8_t PID = 0x11;
constexpr uint8_t ID = 0x12;
constexpr uint8_t STATUS = 0x13;
constexpr uint8_t C0DATAL = 0x14;
constexpr uint8_t C0DATAH = 0x15;
constexpr uint8_t C1DATAL = 0x16;
constexpr uint8_t C1DATAH = 0x17;

// Command byte.
constexpr uint8_t CMD = 0x80;
constexpr uint8_t TRANSACTION_SHIFT = 5;
constexpr uint8_t TRANSACTION_MASK = 0x3;
constexpr uint8_t TRANSACTION_NORMAL = 0x1;
constexpr uint8_t TRANSACTION_SPECIAL = 0x3;
constexpr uint8_t ADDR_SF_MASK = 0x1F;
constexpr uint8_t SF_FORCE_INT = 0x04;
constexpr uint8_t SF_CLEAR_ALS = 0x06;
constexpr uint8_t SF_CLEAR_ALL = 0x07;
constexpr uint8_t SF_CLEAR_NP = 0x0A;

// ENABLE.
constexpr uint8_t PON = 0x01;
constexpr uint8_t AEN = 0x02;
constexpr uint8_t AIEN = 0x10;
constexpr uint8_t SAI = 0x40;
constexpr uint8_t NPIEN = 0x80;
constexpr uint8_t ENABLE_WRITABLE = NPIEN | SAI | AIEN | AEN | PON;

// CONTROL.
constexpr uint8_t SRESET = 0x80;
constexpr uint8_t AGAIN_MASK = 0x30;
constexpr uint8_t AGAIN_SHIFT = 4;
constexpr uint8_t ATIME_MASK = 0x07;
constexpr uint8_t CONTROL_WRITABLE = AGAIN_MASK | ATIME_MASK;
// One integration: (ATIME + 1) x 100 ms.
constexpr uint64_t atime_us(uint8_t control) { return (uint64_t(control & ATIME_MASK) + 1) * 100000; }

constexpr uint8_t PERSIST_MASK = 0x0F;

// STATUS.
constexpr uint8_t AVALID = 0x01;
constexpr uint8_t AINT = 0x10;
constexpr uint8_t NPINTR = 0x20;

// A first byte without CMD is no command at all: the sensor ignores the
// whole write.
constexpr bool is_command(uint8_t byte) { return byte & CMD; }
constexpr uint8_t transaction(uint8_t byte) { return (byte >> TRANSACTION_SHIFT) & TRANSACTION_MASK; }
// The register a normal transaction starts at, or a special function's code.
constexpr uint8_t addr_sf(uint8_t byte) { return byte & ADDR_SF_MASK; }

} // namespace sim::tsl2591_registers
