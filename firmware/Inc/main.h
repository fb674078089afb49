// Solvane: board bring-up and the measurement loop.
#pragma once

void SystemClock_Config(void);
