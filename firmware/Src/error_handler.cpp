#include "error_handler.h"

#include "stm32f1xx_hal.h"

extern "C" HAL_OBSERVABLE void Error_Handler(void)
{
    // Nothing to report to and nothing to retry. A board whose crystal does
    // not start stays on HSI at 8 MHz; the bus timing and the baud divider
    // are computed from the clock actually running, so both still work.
}
