// Where a board set-up step that failed ends (the clock, I2C1, USART2).
// Its own file, below main and the peripheral set-up that all call it.
#pragma once

extern "C" {
// It returns: start-up carries on regardless.
void Error_Handler(void);
}
