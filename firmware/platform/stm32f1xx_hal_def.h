// Types shared by every part of the HAL.
#pragma once

#include <stdint.h>

typedef enum {
    HAL_OK      = 0x00u,
    HAL_ERROR   = 0x01u,
    HAL_BUSY    = 0x02u,
    HAL_TIMEOUT = 0x03u,
} HAL_StatusTypeDef;

typedef enum {
    HAL_UNLOCKED = 0x00u,
    HAL_LOCKED   = 0x01u,
} HAL_LockTypeDef;

// As a timeout: wait for ever.
constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;

// Entry points the board bench and a debugger find by name and stop on:
// they stay real functions under link-time optimisation (never inlined or
// cloned, and no caller draws conclusions from their bodies).
#define HAL_OBSERVABLE __attribute__((noipa, used))

#if !defined(__weak)
#define __weak __attribute__((weak)) // the HAL's name
#endif
