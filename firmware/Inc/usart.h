// USART2: the console, 115200 8N1 on PA2 (TX) / PA3 (RX).
#pragma once

#include <stdio.h>

#include "stm32f1xx_hal.h"

extern UART_HandleTypeDef huart2;

void MX_USART2_UART_Init(void);

extern "C" {
// Character hook of standard output: every character goes out on USART2,
// one blocking transmit each. Returns ch unchanged.
int fputc(int ch, FILE *f);
}
