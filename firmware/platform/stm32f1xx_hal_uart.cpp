/*
 * Brings a USART up and sends bytes by polling its status register. HAL_UART_Init has to succeed
 * first: it moves gState to READY, the one state in which HAL_UART_Transmit accepts work. A
 * transmit holds Lock and BUSY_TX while it runs and gives both back on success and on timeout
 * alike.
 */
#include "stm32f1xx_hal.h"

namespace {

// The caller supplies tickstart, so several waits can share one time budget. Unsigned subtraction
// survives a tick wrap: from 0xFFFFFFFE to 3 counts as 5 ms. HAL_MAX_DELAY waits without limit.
bool wait_flag(const USART_TypeDef *usart, uint32_t flag, uint32_t tickstart, uint32_t timeout)
{
    while ((usart->SR & flag) == 0u) {
        if (timeout != HAL_MAX_DELAY && HAL_GetTick() - tickstart > timeout)
            return false;
    }
    return true;
}

} // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart)
{
    if (huart == nullptr || huart->Instance == nullptr || huart->Init.BaudRate == 0u)
        return HAL_ERROR;
    // The hook runs only from RESET, so a later init of the same handle skips it and leaves Lock
    // as it is.
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->gState = HAL_UART_STATE_BUSY;
    USART_TypeDef *usart = huart->Instance;
    const UART_InitTypeDef &init = huart->Init;

    // Frame format may only change while the USART is disabled.
    reg_clear(usart->CR1, USART_CR1_UE);
    reg_modify(usart->CR2, USART_CR2_STOP | USART_CR2_LINEN | USART_CR2_CLKEN, init.StopBits);
    reg_modify(usart->CR1, USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE,
               init.WordLength | init.Parity | init.Mode);
    reg_modify(usart->CR3,
               USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN,
               init.HwFlowCtl);

    // With 16 samples per bit, BRR (mantissa and 4-bit fraction) is simply
    // PCLK / baud; rounded to nearest. USART2 is on APB1.
    const uint32_t pclk = HAL_RCC_GetPCLK1Freq();
    // At 36 MHz and 115200 baud the quotient is 312.5; adding half the divisor makes it 313,
    // mantissa 19 and fraction 9.
    usart->BRR = (pclk + init.BaudRate / 2u) / init.BaudRate;

    reg_set(usart->CR1, USART_CR1_UE);
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_OK;
}

// Weak, so a board's own definition replaces it at link time.
__weak void HAL_UART_MspInit(UART_HandleTypeDef *huart)
{
    (void)huart;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData,
                                    uint16_t Size, uint32_t Timeout)
{
    if (huart == nullptr)
        return HAL_ERROR;
    const uint32_t tickstart = HAL_GetTick();
    // Before HAL_UART_Init, or while another transmit runs: refuse at once.
    if (huart->gState != HAL_UART_STATE_READY || huart->Lock == HAL_LOCKED)
        return HAL_BUSY;
    if (pData == nullptr || Size == 0u)
        return HAL_ERROR;
    huart->Lock = HAL_LOCKED;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;

    USART_TypeDef *usart = huart->Instance;
    HAL_StatusTypeDef status = HAL_OK;
    // Timeout covers the whole call, not each byte: 100 ten-bit frames at 115200 baud already need
    // about 9 ms.
    for (uint16_t i = 0; i < Size && status == HAL_OK; i++) {
        if (wait_flag(usart, USART_SR_TXE, tickstart, Timeout))
            usart->DR = pData[i];
        else
            status = HAL_TIMEOUT;
    }
    // TC: the last stop bit has left the pin.
    if (status == HAL_OK && !wait_flag(usart, USART_SR_TC, tickstart, Timeout))
        status = HAL_TIMEOUT;

    huart->gState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return status;
}

} // extern "C"
