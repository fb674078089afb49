// UART transmit, polling.
#pragma once

#include "stm32f103xb.h"
#include "stm32f1xx_hal_def.h"

// Apart from BaudRate, which is in bits per second and must not be 0, the settings that
// HAL_UART_Init applies are register bits already in position. They are or-ed into CR1, CR2 and
// CR3 untranslated, so use the UART_ constants.
typedef struct {
    uint32_t BaudRate;
    // Parity takes the top bit of the word: 8 data bits plus parity need _9B.
    uint32_t WordLength;   // UART_WORDLENGTH_8B or _9B (parity included)
    uint32_t StopBits;     // UART_STOPBITS_1 or _2
    uint32_t Parity;       // UART_PARITY_*
    uint32_t Mode;         // UART_MODE_RX, _TX, _TX_RX
    uint32_t HwFlowCtl;    // UART_HWCONTROL_*
    uint32_t OverSampling; // the F103 USART samples 16 times per bit, always
} UART_InitTypeDef;

typedef enum {
    // Zero, so a handle in zeroed static storage counts as not yet initialised.
    HAL_UART_STATE_RESET   = 0x00u, // not yet initialised
    HAL_UART_STATE_READY   = 0x20u,
    HAL_UART_STATE_BUSY    = 0x24u,
    HAL_UART_STATE_BUSY_TX = 0x21u,
} HAL_UART_StateTypeDef;

constexpr uint32_t HAL_UART_ERROR_NONE = 0x00u;

// The caller fills in Instance and Init before HAL_UART_Init; the remaining fields belong to the
// driver.
typedef struct {
    USART_TypeDef *Instance;
    UART_InitTypeDef Init;
    volatile HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;  // transmit side and handle
    volatile HAL_UART_StateTypeDef RxState;
    volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

constexpr uint32_t UART_WORDLENGTH_8B = 0x0u;
constexpr uint32_t UART_WORDLENGTH_9B = USART_CR1_M;
constexpr uint32_t UART_STOPBITS_1    = 0x0u;
// The two-bit STOP field codes two stop bits as 10; 01 would mean half a stop bit.
constexpr uint32_t UART_STOPBITS_2    = 0x2u << USART_CR2_STOP_Pos;
constexpr uint32_t UART_PARITY_NONE   = 0x0u;
constexpr uint32_t UART_PARITY_EVEN   = USART_CR1_PCE;
// PS selects odd parity but has effect only with PCE set, hence both bits.
constexpr uint32_t UART_PARITY_ODD    = USART_CR1_PCE | USART_CR1_PS;
constexpr uint32_t UART_MODE_RX       = USART_CR1_RE;
constexpr uint32_t UART_MODE_TX       = USART_CR1_TE;
constexpr uint32_t UART_MODE_TX_RX    = USART_CR1_TE | USART_CR1_RE;
constexpr uint32_t UART_HWCONTROL_NONE    = 0x0u;
constexpr uint32_t UART_HWCONTROL_RTS     = USART_CR3_RTSE;
constexpr uint32_t UART_HWCONTROL_CTS     = USART_CR3_CTSE;
constexpr uint32_t UART_HWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;
constexpr uint32_t UART_OVERSAMPLING_16   = 0x0u;

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
void HAL_UART_MspInit(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData,
                                    uint16_t Size, uint32_t Timeout);

} // extern "C"
