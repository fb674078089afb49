#include "usart.h"

#include "error_handler.h"

UART_HandleTypeDef huart2;

namespace {

constexpr uint32_t CONSOLE_BAUD = 115200;
constexpr uint32_t CONSOLE_CHAR_TIMEOUT_MS = 0xFFFF;

// picolibc's stdio has no buffers of its own: a stream is a put function
// that receives each character as it is formatted. Standard output's hands
// every one to fputc at once.
int console_put(char c, FILE *stream)
{
    // What fputc reports is of no concern: it cannot fail.
    (void)fputc(static_cast<unsigned char>(c), stream);
    return static_cast<unsigned char>(c);
}

// A stream in picolibc is a FILE object set up in place, never copied.
FILE console = FDEV_SETUP_STREAM(console_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

} // namespace

FILE *const stdout = &console;
FILE *const stderr = &console;

void MX_USART2_UART_Init(void)
{
    huart2.Instance = USART2;
    huart2.Init.BaudRate = CONSOLE_BAUD;
    huart2.Init.WordLength = UART_WORDLENGTH_8B;
    huart2.Init.StopBits = UART_STOPBITS_1;
    huart2.Init.Parity = UART_PARITY_NONE;
    huart2.Init.Mode = UART_MODE_TX_RX;
    huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart2.Init.OverSampling = UART_OVERSAMPLING_16;
    if (HAL_UART_Init(&huart2) != HAL_OK)
        Error_Handler();
}

extern "C" void HAL_UART_MspInit(UART_HandleTypeDef *huart)
{
    if (huart->Instance != USART2)
        return;
    GPIO_InitTypeDef GPIO_InitStruct = {};

    __HAL_RCC_USART2_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();

    GPIO_InitStruct.Pin = GPIO_PIN_2; // TX
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

    GPIO_InitStruct.Pin = GPIO_PIN_3; // RX, never read
    GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

extern "C" HAL_OBSERVABLE int fputc(int ch, FILE *f)
{
    (void)f; // whatever the stream, the console is USART2
    // Little-endian: the first byte of ch is its low-order byte.
    HAL_UART_Transmit(&huart2, reinterpret_cast<const uint8_t *>(&ch), 1, CONSOLE_CHAR_TIMEOUT_MS);
    return ch;
}
